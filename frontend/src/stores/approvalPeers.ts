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
