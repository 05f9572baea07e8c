import type { WorkstationState } from '../workstationStore';

// How a part of the workstation store is written: it gets the store's own
// set and get, and returns its fields and actions.

export type SetWorkstation = (
  partial: Partial<WorkstationState> | ((state: WorkstationState) => Partial<WorkstationState>),
) => void;
export type GetWorkstation = () => WorkstationState;
export type Slice<T> = (set: SetWorkstation, get: GetWorkstation) => T;

export function errorText(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}
