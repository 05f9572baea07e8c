// The approval queue of the workstation store and the approval peer registry
// are reached through these loaders, so the consciousness store does not pull
// the workstation into every page that shows the entity. A loader resolves to
// null while its module is not part of the build.

import type { WillAction } from '../api/consciousness';

export interface WorkstationApprovalQueue {
  pushWillApprovals(actions: WillAction[]): void;
  removeWillApproval(id: string): void;
}

export interface WillApprovalPeer {
  approve(id: string): Promise<boolean>;
  reject(id: string): Promise<boolean>;
}

interface WorkstationModule {
  useWorkstationStore: { getState(): WorkstationApprovalQueue };
}

interface ApprovalPeersModule {
  registerWillApprovalPeer(peer: WillApprovalPeer | null): void;
}

const workstation = import.meta.glob<WorkstationModule>('./workstationStore.ts');
const peers = import.meta.glob<ApprovalPeersModule>('./approvalPeers.ts');

async function first<T>(table: Record<string, () => Promise<T>>): Promise<T | null> {
  const load = Object.values(table)[0];
  return load ? load() : null;
}

export async function workstationApprovalQueue(): Promise<WorkstationApprovalQueue | null> {
  const mod = await first(workstation);
  return mod ? mod.useWorkstationStore.getState() : null;
}

export async function registerWillApprovalPeer(peer: WillApprovalPeer | null): Promise<void> {
  const mod = await first(peers);
  mod?.registerWillApprovalPeer(peer);
}
