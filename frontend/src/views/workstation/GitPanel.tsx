import { useEffect, useState } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { translate, translateFormat } from '../../i18n';
import type { GitFileStatus } from '../../api/workstation';
import { useGitState } from '../../stores/workstation/hooks';
import { joinPath } from '../../stores/workstation/paths';
import { useWorkstationStore } from '../../stores/workstationStore';

// Git: changes in two groups with their diff, commit, branches, worktrees and log.

const LETTERS: Record<string, [string, string]> = {
  modified: ['M', 'git-m'],
  added: ['A', 'git-a'],
  deleted: ['D', 'git-d'],
  renamed: ['R', 'git-r'],
  untracked: ['?', 'git-u'],
  copied: ['C', 'git-c'],
  conflict: ['U', 'git-x'],
};

export function age(iso: string, now = Date.now()): string {
  const seconds = Math.max(0, (now - Date.parse(iso)) / 1000);
  if (!Number.isFinite(seconds) || seconds < 60) return translate('git_justNow');
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h`;
  return `${Math.floor(seconds / 86400)}d`;
}

export function changeBadge(count: number): string {
  return count > 99 ? '99+' : String(count);
}

export function diffLineClass(line: string): string {
  if (
    line.startsWith('+++') ||
    line.startsWith('---') ||
    line.startsWith('diff ') ||
    line.startsWith('index ')
  ) {
    return 'diff-header';
  }
  if (line.startsWith('@@')) return 'diff-hunk';
  if (line.startsWith('+')) return 'diff-add';
  if (line.startsWith('-')) return 'diff-del';
  return '';
}

type Confirm =
  { kind: 'discard'; files: string[]; single: boolean } | { kind: 'checkout'; branch: string; count: number };

export function GitPanel({ onOpenExplorer }: { onOpenExplorer: () => void }) {
  const g = useGitState();
  const rootPaths = useWorkstationStore((s) => s.rootPaths);
  const openFile = useWorkstationStore((s) => s.openFile);
  const [section, setSection] = useState<'changes' | 'branches' | 'worktrees' | 'log'>('changes');
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const repo = g.gitRepoPath || rootPaths[0] || '';

  useEffect(() => {
    if (repo) void g.loadGitStatus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repo]);

  if (!repo) {
    return (
      <div className="ws-empty" data-testid="git-panel">
        <p>{translate('gitNoRepo')}</p>
        <button type="button" className="button button--small" onClick={onOpenExplorer}>
          {translate('wsFileExplorer')}
        </button>
      </div>
    );
  }

  const files = g.gitStatus?.files ?? [];
  const staged = files.filter((file) => file.staged);
  const unstaged = files.filter((file) => !file.staged);
  const openSection = (next: typeof section) => {
    setSection(next);
    if (next === 'branches') void g.loadGitBranches();
    if (next === 'worktrees') void g.loadGitWorktrees();
    if (next === 'log') void g.loadGitLog();
  };

  const fileRow = (file: GitFileStatus) => {
    const [letter, cls] = LETTERS[file.status] ?? LETTERS.modified;
    const selected = g.gitSelectedFile === file.path && g.gitSelectedStaged === file.staged;
    return (
      <li
        key={`${file.staged}:${file.path}`}
        className={selected ? 'git-file git-file--on' : 'git-file'}
        data-testid="git-file"
        data-path={file.path}
        data-staged={file.staged}
      >
        <button
          type="button"
          className="git-file__name"
          onClick={() => {
            g.setGitSelectedFile(file.path, file.staged);
            void g.loadGitDiff(file.path, file.staged);
          }}
          onDoubleClick={() => void openFile(joinPath(repo, file.path))}
        >
          <span className={`git-letter ${cls}`} aria-label={file.status}>
            {letter}
          </span>
          <span className="git-file__path">
            {file.old_path ? `${file.old_path} → ${file.path}` : file.path}
          </span>
          <span className="git-add">+{file.additions}</span>
          <span className="git-del">-{file.deletions}</span>
        </button>
        {file.staged ? (
          <button
            type="button"
            className="ws-icon-button"
            aria-label={`${translate('gitUnstage')} ${file.path}`}
            title={translate('gitUnstage')}
            onClick={() => void g.unstageFiles([file.path])}
          >
            −
          </button>
        ) : (
          <>
            <button
              type="button"
              className="ws-icon-button"
              aria-label={`${translate('gitDiscard')} ${file.path}`}
              title={translate('gitDiscard')}
              onClick={() => setConfirm({ kind: 'discard', files: [file.path], single: true })}
            >
              ↺
            </button>
            <button
              type="button"
              className="ws-icon-button"
              aria-label={`${translate('gitStage')} ${file.path}`}
              title={translate('gitStage')}
              data-testid="git-stage-file"
              onClick={() => void g.stageFiles([file.path])}
            >
              +
            </button>
          </>
        )}
      </li>
    );
  };

  const commit = () => {
    const message = g.gitCommitMessage.trim();
    if (message && staged.length) void g.commitChanges(message);
  };

  return (
    <section className="git-panel" aria-label={translate('wsGit')} data-testid="git-panel">
      <div className="git-panel__bar">
        {rootPaths.length > 1 && (
          <select
            aria-label={translate('workstationCurrentRepo').replace('{path}', '').trim()}
            value={repo}
            data-testid="git-repo-select"
            onChange={(e) => g.setGitRepoPath(e.target.value)}
          >
            {rootPaths.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        )}
        <span className="git-branch" data-testid="git-branch">
          ⎇ {g.gitStatus?.branch ?? '…'}
        </span>
        {(['changes', 'branches', 'worktrees', 'log'] as const).map((name) => (
          <button
            key={name}
            type="button"
            className={section === name ? 'button button--small' : 'button button--ghost button--small'}
            aria-pressed={section === name}
            data-testid={`git-section-${name}`}
            onClick={() => openSection(name)}
          >
            {translate(
              name === 'changes'
                ? 'wsGit'
                : name === 'branches'
                  ? 'gitBranches'
                  : name === 'worktrees'
                    ? 'gitWorktrees'
                    : 'gitLog',
            )}
          </button>
        ))}
        <button
          type="button"
          className="ws-icon-button"
          aria-label={translate('gitRefresh')}
          title={translate('gitRefresh')}
          onClick={() => void g.loadGitStatus()}
        >
          ⟳
        </button>
      </div>
      {g.gitError && (
        <div className="ws-error-text" role="alert">
          {g.gitError}
        </div>
      )}
      {section === 'changes' && (
        <div className="git-changes">
          {g.gitStatus?.clean && (
            <div className="ws-empty">
              <span aria-hidden="true">✓ </span>
              {translate('gitNoChanges')}
            </div>
          )}
          {staged.length > 0 && (
            <div className="git-group">
              <div className="git-group__head" title={translate('git_stagedTooltip')}>
                <span>
                  {translate('gitStaged')} ({staged.length})
                </span>
                <button
                  type="button"
                  className="button button--ghost button--small"
                  onClick={() => void g.unstageFiles(staged.map((file) => file.path))}
                >
                  {translate('gitUnstageAll')}
                </button>
              </div>
              <ul>{staged.map(fileRow)}</ul>
            </div>
          )}
          {unstaged.length > 0 && (
            <div className="git-group">
              <div className="git-group__head" title={translate('git_unstagedTooltip')}>
                <span>
                  {translate('gitUnstaged')} ({unstaged.length})
                </span>
                <button
                  type="button"
                  className="button button--ghost button--small"
                  onClick={() => void g.stageFiles(unstaged.map((file) => file.path))}
                >
                  {translate('gitStageAll')}
                </button>
                <button
                  type="button"
                  className="button button--ghost button--small"
                  onClick={() =>
                    setConfirm({ kind: 'discard', files: unstaged.map((file) => file.path), single: false })
                  }
                >
                  {translate('gitDiscardAll')}
                </button>
              </div>
              <ul>{unstaged.map(fileRow)}</ul>
            </div>
          )}
          {staged.length > 0 && (
            <div className="git-commit">
              <textarea
                value={g.gitCommitMessage}
                placeholder={translate('gitCommitMessage')}
                aria-label={translate('gitCommitMessage')}
                data-testid="git-commit-message"
                onChange={(e) => g.setGitCommitMessage(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                    e.preventDefault();
                    commit();
                  }
                }}
              />
              <button
                type="button"
                className="button button--small"
                disabled={!g.gitCommitMessage.trim()}
                data-testid="git-commit"
                onClick={commit}
              >
                {translate('gitCommit')} ({staged.length})
              </button>
            </div>
          )}
          {g.gitSelectedFile && (
            <div className="git-diff" data-testid="git-diff">
              <div className="git-diff__head">{g.gitSelectedFile}</div>
              {g.gitDiff?.diff ? (
                <pre>
                  {g.gitDiff.diff.split('\n').map((line, i) => (
                    <div key={i} className={diffLineClass(line)}>
                      {line || ' '}
                    </div>
                  ))}
                </pre>
              ) : (
                !g.gitDiffLoading && <div className="ws-muted">{translate('gitNoDiff')}</div>
              )}
            </div>
          )}
        </div>
      )}
      {section === 'branches' && (
        <ul className="git-list" data-testid="git-branches">
          {(g.gitBranches?.branches ?? []).map((b) => (
            <li key={b.name}>
              <button
                type="button"
                className="git-list__item"
                disabled={b.is_current}
                onClick={() => {
                  const count = g.gitStatus?.files.length ?? 0;
                  if (count && !g.gitStatus?.clean) setConfirm({ kind: 'checkout', branch: b.name, count });
                  else void g.checkoutBranch(b.name);
                }}
              >
                <strong>{b.name}</strong>
                {b.is_current && <span className="git-current"> current</span>}
                <span className="ws-muted"> {b.last_commit}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {section === 'worktrees' && (
        <ul className="git-list" data-testid="git-worktrees">
          {!g.gitWorktreesLoading && g.gitWorktrees.length === 0 && (
            <li className="ws-muted">{translate('gitNoWorktrees')}</li>
          )}
          {g.gitWorktrees.map((w) => (
            <li key={w.path}>
              <button
                type="button"
                className="git-list__item"
                onClick={() => g.setGitRepoPath(w.path, { branch: w.branch, head: w.head })}
              >
                <strong>{w.branch ?? (w.head ?? '').slice(0, 7)}</strong>{' '}
                <span className="ws-mono">{w.path}</span>{' '}
                {w.is_main && <span className="git-tag">{translate('gitWorktreeMain')}</span>}{' '}
                <span className={w.dirty ? 'git-tag git-tag--warn' : 'git-tag'}>
                  {translate(w.dirty ? 'gitWorktreeDirty' : 'gitWorktreeClean')}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {section === 'log' && (
        <ul className="git-list" data-testid="git-log">
          {!g.gitLogLoading && g.gitLog.length === 0 && (
            <li className="ws-muted">{translate('git_noCommitLog')}</li>
          )}
          {g.gitLog.map((c) => (
            <li key={c.hash} className="git-log__row" data-testid="git-log-row" data-hash={c.hash}>
              <code>{c.short_hash}</code> <span>{c.message}</span>{' '}
              <span className="ws-muted">
                {c.author} · {age(c.date)}
              </span>
            </li>
          ))}
        </ul>
      )}
      {confirm?.kind === 'discard' && (
        <ConfirmDialog
          title={translate('gitDiscard')}
          confirmLabel={translate('gitDiscard')}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            void g.discardFiles(confirm.files);
            setConfirm(null);
          }}
        >
          {translate(confirm.single ? 'confirmDiscardFile' : 'confirmDiscard')}
        </ConfirmDialog>
      )}
      {confirm?.kind === 'checkout' && (
        <ConfirmDialog
          title={translate('gitBranches')}
          confirmLabel={translate('gitCheckoutConfirm')}
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            void g.checkoutBranch(confirm.branch);
            setConfirm(null);
          }}
        >
          {translateFormat('git_checkoutWarning', { count: confirm.count, branch: confirm.branch })}
        </ConfirmDialog>
      )}
    </section>
  );
}
