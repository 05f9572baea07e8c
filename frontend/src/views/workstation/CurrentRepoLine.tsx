import { translateFormat } from '../../i18n';
import { useWorkstationStore } from '../../stores/workstationStore';

/** "Current repository: …" for the chosen repository, else the first root; absent without any. */
export function CurrentRepoLine() {
  const repo = useWorkstationStore((s) => s.gitRepoPath || s.rootPaths[0] || '');
  const branch = useWorkstationStore((s) => s.activeWorktreeBranch);
  if (!repo) return null;
  return (
    <div className="ws-current-repo" title={repo}>
      {translateFormat('workstationCurrentRepo', { path: repo })}
      {branch && <span className="ws-current-repo__branch">⎇ {branch}</span>}
    </div>
  );
}
