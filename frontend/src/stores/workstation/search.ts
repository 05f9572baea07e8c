import { SEARCH_INITIAL } from './data';
import { createRequestGuard } from '../../api/requestGuard';
import { searchApi, type SearchResult } from '../../api/workstation';
import { translate } from '../../i18n';
import { showToast } from '../toastStore';
import { errorText, type Slice } from './slice';

// Content search over every authorised folder.

export interface SearchData {
  searchQuery: string;
  searchResults: SearchResult[];
  searchLoading: boolean;
  searchTruncated: boolean;
  searchDurationMs: number;
}

export interface SearchSlice extends SearchData {
  executeSearch: (query: string) => Promise<void>;
  clearSearchResults: () => void;
  removeSearchHistory: (query: string) => void;
  setSearchCaseSensitive: (on: boolean) => void;
  setSearchRegex: (on: boolean) => void;
  setSearchFilePattern: (pattern: string) => void;
}

export const MAX_SEARCH_HISTORY = 10;
const searchGuard = createRequestGuard();

export const createSearchSlice: Slice<SearchSlice> = (set, get) => ({
  ...SEARCH_INITIAL,

  async executeSearch(query) {
    const s = get();
    if (!query.trim() || s.searchLoading) return;
    const ticket = searchGuard.begin();
    set({ searchLoading: true, searchResults: [], searchQuery: query, searchTruncated: false });
    try {
      const reply = await searchApi.searchContent({
        query,
        paths: s.rootPaths,
        case_sensitive: s.searchCaseSensitive,
        regex: s.searchRegex,
        ...(s.searchFilePattern.trim() ? { file_pattern: s.searchFilePattern } : {}),
      });
      if (!ticket.isCurrent()) return;
      set((st) => ({
        searchResults: Array.isArray(reply.results) ? reply.results : [],
        searchTruncated: reply.truncated === true,
        searchDurationMs: typeof reply.duration_ms === 'number' ? reply.duration_ms : 0,
        searchLoading: false,
        searchHistory: [query, ...st.searchHistory.filter((q) => q !== query)].slice(0, MAX_SEARCH_HISTORY),
      }));
    } catch (err) {
      if (!ticket.isCurrent()) return;
      set({ searchLoading: false });
      showToast(
        `${translate('wsStore_searchFailed')}: ${errorText(err, translate('operationFailed'))}`,
        'error',
      );
    }
  },

  clearSearchResults() {
    searchGuard.invalidate();
    set({ ...SEARCH_INITIAL });
  },

  removeSearchHistory(query) {
    set((st) => ({ searchHistory: st.searchHistory.filter((q) => q !== query) }));
  },

  setSearchCaseSensitive(on) {
    set({ searchCaseSensitive: on });
  },
  setSearchRegex(on) {
    set({ searchRegex: on });
  },
  setSearchFilePattern(pattern) {
    set({ searchFilePattern: pattern });
  },
});
