import { TOOLS_RESULT_INITIAL, TOOLS_INITIAL } from './data';
import { vaviZireredApi } from '../../api/workstation';
import { translate } from '../../i18n';
import { createGeneration } from './generations';
import { errorText, type Slice } from './slice';

// The project tools ("VaviZirered"): one run's outcome at a time, and the
// latest realtime code events.

export type VaviZireredTab = 'tests' | 'lint' | 'pr' | 'index' | 'deps' | 'profile';

export interface VaviZireredEvent {
  event: string;
  data: unknown;
  ts: number;
}

export interface ToolsData {
  vaviZireredTab: VaviZireredTab;
  vaviZireredResult: string | null;
  vaviZireredLoading: boolean;
  vaviZireredError: string | null;
  vaviZireredEvents: VaviZireredEvent[];
}

export interface ToolsSlice extends ToolsData {
  setVaviZireredTab: (tab: VaviZireredTab) => void;
  runVaviZirered: (group: string, action: string, options?: Record<string, unknown>) => Promise<void>;
  onVaviZireredEvent: (payload: Record<string, unknown>) => void;
}

const MAX_EVENTS = 50;
const PROJECT_GROUPS = new Set(['test', 'lint', 'index', 'deps', 'types']);
const OTHER_GROUPS = new Set([
  'refactor',
  'profile',
  'debug',
  'patterns',
  'file-watch',
  'notebook',
  'workflow',
]);

/** Every tool run, and every change of repository or worktree, advances this. */
export const toolRun = createGeneration();

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export const createToolsSlice: Slice<ToolsSlice> = (set, get) => ({
  ...TOOLS_INITIAL,

  setVaviZireredTab(tab) {
    set({ vaviZireredTab: tab });
  },

  async runVaviZirered(group, action, options = {}) {
    toolRun.advance();
    const ticket = toolRun.ticket();
    const s = get();
    const path =
      text(options.project_path) ||
      text(options.repo_path) ||
      text(options.file_path) ||
      s.gitRepoPath ||
      s.rootPaths[0] ||
      '';
    if (!path.trim() || path === '.') {
      set({ ...TOOLS_RESULT_INITIAL, vaviZireredError: translate('gitNoRepo') });
      return;
    }
    const args = (options.args && typeof options.args === 'object' ? options.args : options) as Record<
      string,
      unknown
    >;
    set({ vaviZireredLoading: true, vaviZireredError: null });
    try {
      let reply: { result?: unknown };
      if (group === 'git') reply = await vaviZireredApi.git(action, path, args);
      else if (group === 'edit') reply = await vaviZireredApi.edit(action, path, args);
      else if (PROJECT_GROUPS.has(group)) {
        reply = await vaviZireredApi.project(group as 'test', action, path, args);
      } else if (OTHER_GROUPS.has(group))
        reply = await vaviZireredApi.other(group as 'profile', action, args);
      else throw new Error(translate('operationFailed'));
      if (!ticket.isCurrent()) return;
      const result = reply?.result;
      set({
        vaviZireredLoading: false,
        vaviZireredResult: typeof result === 'string' ? result : JSON.stringify(result ?? null, null, 2),
      });
    } catch (err) {
      if (ticket.isCurrent()) {
        set({ vaviZireredLoading: false, vaviZireredError: errorText(err, translate('operationFailed')) });
      }
    }
  },

  onVaviZireredEvent(payload) {
    const event: VaviZireredEvent = { event: text(payload.event_type), data: payload.data, ts: Date.now() };
    set((st) => ({ vaviZireredEvents: [...st.vaviZireredEvents, event].slice(-MAX_EVENTS) }));
  },
});
