import { userTicket, type RequestTicket } from '../../api/requestGuard';

// A generation counter: advancing it turns every ticket taken before stale.
// Tickets also turn stale on a change of user, as every store answer must.

export interface Generation {
  advance(): void;
  ticket(): RequestTicket;
}

export function createGeneration(): Generation {
  let value = 0;
  return {
    advance() {
      value += 1;
    },
    ticket() {
      const mine = value;
      const user = userTicket();
      return { isCurrent: () => mine === value && user.isCurrent() };
    },
  };
}

/** Current only while every one of the tickets is. */
export function allCurrent(...tickets: RequestTicket[]): RequestTicket {
  return { isCurrent: () => tickets.every((t) => t.isCurrent()) };
}
