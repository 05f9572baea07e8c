import type { RightPanelSection, ViewId } from '../stores/uiStore';

export type TaskForcePhase = 'dispatching' | 'running' | 'synthesizing' | 'completed' | 'failed';

/** The section the right panel shows: the first rule that applies wins. */
export function chooseSection(
  override: RightPanelSection | null,
  taskForcePhase: TaskForcePhase | null,
  view: ViewId,
): RightPanelSection {
  if (override) return override;
  if (taskForcePhase === 'running' || taskForcePhase === 'dispatching') return 'agent-collab';
  if (taskForcePhase === 'completed') return 'agent-summary';
  if (view === 'consciousness') return 'perception';
  if (view === 'dashboard') return 'system';
  return 'context';
}
