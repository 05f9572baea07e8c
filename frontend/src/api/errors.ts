import { translate } from '../i18n';

// Views test either the class or `name`, so `name` carries the class name.
// Messages are looked up in the language current when the error is made.

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(message: string, status: number, code = '') {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
  }
}

export class TimeoutError extends Error {
  constructor() {
    super(translate('requestTimedOut'));
    this.name = 'TimeoutError';
  }
}

export class OfflineError extends Error {
  constructor() {
    super(translate('networkOffline'));
    this.name = 'OfflineError';
  }
}

/** A write whose connection dropped: the backend may or may not have done it. */
export class UncertainWriteError extends Error {
  constructor() {
    super(translate('requestOutcomeUnknown'));
    this.name = 'UncertainWriteError';
  }
}
