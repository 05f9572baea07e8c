import { ApiError } from '../api/client';
import type { WillActionInput } from './workstationStore';

// The entity's will actions are answered through the consciousness store's API,
// which loads after the workstation store. That store registers itself here;
// until it does, a will action cannot be answered and stays shown.

export interface WillApprovalPeer {
  /** Approves the will action and marks it resolved; true on success (or when it was resolved already), throws the failure. */
  approve(id: string): Promise<boolean>;
  /** Rejects the will action and marks it resolved, like `approve`. */
  reject(id: string): Promise<boolean>;
  /** The will action was answered elsewhere (another window or client). */
  resolvedElsewhere?(id: string, result?: string): void;
}

let peer: WillApprovalPeer | null = null;

export function registerWillApprovalPeer(next: WillApprovalPeer | null): void {
  peer = next;
}

export function willApprovalPeer(): WillApprovalPeer | null {
  return peer;
}

/** The backend no longer holds the item: it was answered elsewhere or withdrawn. */
export function isAlreadyResolved(err: unknown): boolean {
  return err instanceof ApiError && (err.status === 404 || err.status === 409);
}

// The other way round: the consciousness store hands pending will actions to the
// approval queue, which only the main window has. Pages without it (the orb) leave
// this empty and load nothing of the workstation.

export interface WillApprovalQueue {
  push(actions: WillActionInput[]): void;
  remove(id: string): void;
}

let queue: WillApprovalQueue | null = null;

export function registerWillApprovalQueue(next: WillApprovalQueue | null): void {
  queue = next;
}

export function willApprovalQueue(): WillApprovalQueue | null {
  return queue;
}
