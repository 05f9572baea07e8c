import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CalendarDays, ChevronLeft, ChevronRight, MessageSquarePlus, Pin, Search, X } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { useChatStore } from '../../chat/chatStore';
import { useConversationsStore } from '../../chat/conversationsStore';
import type { ConversationSummary, Folder } from '../../chat/types';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { groupConversations, localDateKey, relativeTime } from './chatRules';
import './chat.css';

const SEARCH_DEBOUNCE_MS = 300;
const DAY_KEYS: TranslationKey[] = [
  'cl_daySun',
  'cl_dayMon',
  'cl_dayTue',
  'cl_dayWed',
  'cl_dayThu',
  'cl_dayFri',
  'cl_daySat',
];

function openConversation(id: string): void {
  useConversationsStore.getState().selectConversation(id);
  void useChatStore.getState().loadMessages(id);
}

/**
 * A new chat starts empty and becomes a conversation with its first message, so that trying it
 * leaves no empty untitled conversation behind.
 */
function newConversation(): void {
  useConversationsStore.getState().selectConversation(null);
  useChatStore.getState().clearMessages();
}

/** Deletion asks first; the conversation and its messages cannot be brought back. */
function confirmDelete(id: string): void {
  if (!window.confirm(translate('deleteConfirm'))) return;
  void useConversationsStore.getState().deleteConversation(id);
}

/** The conversation a drop carries: only the id of a listed conversation counts. */
export function droppedConversationId(text: string, listed: readonly ConversationSummary[]): string | null {
  const id = text.trim();
  return id && listed.some((c) => c.id === id) ? id : null;
}

function Calendar({
  marked,
  selected,
  onChoose,
}: {
  marked: ReadonlySet<string>;
  selected: string | null;
  onChoose: (day: string) => void;
}) {
  const [shown, setShown] = useState(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() };
  });
  const first = new Date(shown.year, shown.month, 1);
  const days = new Date(shown.year, shown.month + 1, 0).getDate();
  const cells: Array<number | null> = [
    ...Array(first.getDay()).fill(null),
    ...Array.from({ length: days }, (_, i) => i + 1),
  ];
  const move = (delta: number) =>
    setShown((s) => {
      const d = new Date(s.year, s.month + delta, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });
  return (
    <div className="calendar" data-testid="calendar">
      <div className="calendar__head">
        <button
          type="button"
          className="icon-button"
          aria-label={translate('previous')}
          onClick={() => move(-12)}
        >
          «
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('previous')}
          onClick={() => move(-1)}
        >
          <ChevronLeft size={14} aria-hidden="true" />
        </button>
        <span className="calendar__title">
          {translateFormat('cl_yearMonth', { year: shown.year, month: shown.month + 1 })}
        </span>
        <button type="button" className="icon-button" aria-label={translate('next')} onClick={() => move(1)}>
          <ChevronRight size={14} aria-hidden="true" />
        </button>
        <button type="button" className="icon-button" aria-label={translate('next')} onClick={() => move(12)}>
          »
        </button>
      </div>
      <div className="calendar__grid" role="grid">
        {DAY_KEYS.map((k) => (
          <span key={k} className="calendar__dayname" role="columnheader">
            {translate(k)}
          </span>
        ))}
        {cells.map((day, i) => {
          if (day === null) return <span key={`e${i}`} />;
          const key = localDateKey(new Date(shown.year, shown.month, day));
          const has = marked.has(key);
          return (
            <button
              key={key}
              type="button"
              className={`calendar__day${has ? ' calendar__day--marked' : ''}${selected === key ? ' calendar__day--on' : ''}`}
              aria-pressed={selected === key}
              aria-label={key}
              onClick={() => onChoose(key)}
            >
              {day}
            </button>
          );
        })}
      </div>
    </div>
  );
}

interface MenuState {
  id: string;
  x: number;
  y: number;
}

const ConversationItem = memo(function ConversationItem({
  conversation,
  current,
  onMenu,
  onRename,
}: {
  conversation: ConversationSummary;
  current: boolean;
  onMenu: (state: MenuState) => void;
  onRename: (id: string) => void;
}) {
  return (
    <li className="conv-item">
      <button
        type="button"
        className={current ? 'conv-item__button conv-item__button--on' : 'conv-item__button'}
        aria-current={current ? 'true' : undefined}
        draggable
        onDragStart={(e) => {
          e.dataTransfer.setData('text/plain', conversation.id);
          e.dataTransfer.effectAllowed = 'move';
        }}
        onClick={() => openConversation(conversation.id)}
        onDoubleClick={() => onRename(conversation.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu({ id: conversation.id, x: e.clientX, y: e.clientY });
        }}
        data-testid="conversation-item"
        data-id={conversation.id}
      >
        <span className="conv-item__title">{conversation.title || translate('newChat')}</span>
        {conversation.pinned && <Pin size={12} aria-label={translate('pinned')} />}
        <span className="conv-item__time">{relativeTime(conversation.updated_at)}</span>
      </button>
    </li>
  );
});

function ContextMenu({
  menu,
  conversation,
  folders,
  onClose,
  onRename,
}: {
  menu: MenuState;
  conversation: ConversationSummary;
  folders: Folder[];
  onClose: () => void;
  onRename: () => void;
}) {
  const [showFolders, setShowFolders] = useState(false);
  const store = useConversationsStore.getState();
  const act = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <div
      className="menu context-menu"
      role="menu"
      style={{ left: menu.x, top: menu.y }}
      onMouseDown={(e) => e.stopPropagation()}
      data-testid="conversation-menu"
    >
      <button type="button" role="menuitem" className="menu__item" onClick={act(onRename)}>
        {translate('edit')}
      </button>
      <button
        type="button"
        role="menuitem"
        className="menu__item"
        onClick={act(() => void store.togglePin(conversation.id))}
      >
        {translate(conversation.pinned ? 'unpin' : 'pin')}
      </button>
      <button
        type="button"
        role="menuitem"
        className="menu__item"
        onClick={act(() => void store.shareConversation(conversation.id))}
      >
        {translate('share')}
      </button>
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={showFolders}
        className="menu__item"
        onClick={() => setShowFolders((s) => !s)}
      >
        {translate('moveToFolder')} <ChevronRight size={12} aria-hidden="true" />
      </button>
      {showFolders && (
        <div role="menu" className="context-menu__sub">
          {conversation.folder_id && (
            <button
              type="button"
              role="menuitem"
              className="menu__item"
              onClick={act(() => void store.moveToFolder(conversation.id, null))}
            >
              {translate('removeFromFolder')}
            </button>
          )}
          {folders.map((f) => (
            <button
              key={f.id}
              type="button"
              role="menuitem"
              className="menu__item"
              onClick={act(() => void store.moveToFolder(conversation.id, f.id))}
            >
              {f.icon} {f.name}
            </button>
          ))}
        </div>
      )}
      <button
        type="button"
        role="menuitem"
        className="menu__item menu__item--danger"
        onClick={act(() => confirmDelete(conversation.id))}
      >
        {translate('delete')}
      </button>
    </div>
  );
}

export function ConversationList() {
  const language = useLanguage();
  const { conversations, shared, folders, currentConvId, searchQuery, activeFolderId } =
    useConversationsStore(
      useShallow((s) => ({
        conversations: s.conversations,
        shared: s.sharedConversations,
        folders: s.folders,
        currentConvId: s.currentConvId,
        searchQuery: s.searchQuery,
        activeFolderId: s.activeFolderId,
      })),
    );
  const [calendarOpen, setCalendarOpen] = useState(false);
  const [dateFilter, setDateFilter] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [renameId, setRenameId] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const firstSearch = useRef(true);

  useEffect(() => {
    const store = useConversationsStore.getState();
    void store.loadConversations();
    void store.loadFolders();
  }, []);

  useEffect(() => {
    if (firstSearch.current) {
      firstSearch.current = false;
      return;
    }
    const timer = setTimeout(
      () => void useConversationsStore.getState().loadConversations(),
      SEARCH_DEBOUNCE_MS,
    );
    return () => clearTimeout(timer);
  }, [searchQuery]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    document.addEventListener('mousedown', close);
    document.addEventListener('keydown', close);
    return () => {
      document.removeEventListener('mousedown', close);
      document.removeEventListener('keydown', close);
    };
  }, [menu]);

  const marked = useMemo(
    () => new Set(conversations.map((c) => localDateKey(new Date(c.updated_at)))),
    [conversations],
  );
  const filtered = useMemo(() => {
    let list = conversations;
    if (activeFolderId) list = list.filter((c) => c.folder_id === activeFolderId);
    if (dateFilter && !searchQuery.trim())
      list = list.filter((c) => localDateKey(new Date(c.updated_at)) === dateFilter);
    return list;
  }, [conversations, activeFolderId, dateFilter, searchQuery]);
  // The group headings are texts of the language in use: a switch builds them again.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the language is read inside translate
  const groups = useMemo(() => groupConversations(filtered), [filtered, language]);
  const onMenu = useCallback((state: MenuState) => setMenu(state), []);

  const drop = (folderId: string | null) => (e: React.DragEvent) => {
    e.preventDefault();
    setDropTarget(null);
    const id = droppedConversationId(
      e.dataTransfer.getData('text/plain'),
      useConversationsStore.getState().conversations,
    );
    if (id) void useConversationsStore.getState().moveToFolder(id, folderId);
  };
  const chipProps = (key: string, folderId: string | null) => ({
    onDragOver: (e: React.DragEvent) => {
      e.preventDefault();
      setDropTarget(key);
    },
    onDragLeave: () => setDropTarget(null),
    onDrop: drop(folderId),
  });

  const activeFolder = folders.find((f) => f.id === activeFolderId);
  const empty = searchQuery.trim()
    ? 'noSearchResults'
    : dateFilter
      ? 'cl_noConvOnDate'
      : activeFolderId
        ? 'noData'
        : 'noConversations';
  const menuConversation = menu ? conversations.find((c) => c.id === menu.id) : undefined;

  return (
    <aside
      className="conversation-list"
      aria-label={translate('conversations')}
      data-testid="conversation-list"
    >
      <div className="conversation-list__head">
        <div className="search-field">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            value={searchQuery}
            placeholder={translate('searchConversations')}
            aria-label={translate('searchConversations')}
            onChange={(e) => useConversationsStore.getState().setSearchQuery(e.target.value)}
            data-testid="conversation-search"
          />
          {searchQuery && (
            <button
              type="button"
              className="icon-button icon-button--small"
              aria-label={translate('close')}
              onClick={() => useConversationsStore.getState().setSearchQuery('')}
            >
              <X size={12} aria-hidden="true" />
            </button>
          )}
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('cl_calendarFilter')}
          title={translate('cl_calendarFilter')}
          aria-pressed={calendarOpen}
          onClick={() => setCalendarOpen((o) => !o)}
          data-testid="calendar-toggle"
        >
          <CalendarDays size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('newChat')}
          title={translate('newChat')}
          onClick={newConversation}
          data-testid="new-conversation"
        >
          <MessageSquarePlus size={16} aria-hidden="true" />
        </button>
      </div>
      {calendarOpen && (
        <>
          <Calendar
            marked={marked}
            selected={dateFilter}
            onChoose={(day) => {
              if (day === dateFilter) {
                setDateFilter(null);
                setCalendarOpen(false);
              } else setDateFilter(day);
            }}
          />
          {dateFilter && (
            <button
              type="button"
              className="link-button conversation-list__clear"
              onClick={() => {
                setDateFilter(null);
                setCalendarOpen(false);
              }}
            >
              {translate('cl_clearDateFilter')}
            </button>
          )}
        </>
      )}
      {folders.length > 0 && (
        <div className="folder-chips" data-testid="folder-chips">
          <button
            type="button"
            className={`chip${activeFolderId === null ? ' chip--on' : ''}${dropTarget === 'all' ? ' chip--drop' : ''}`}
            aria-pressed={activeFolderId === null}
            onClick={() => useConversationsStore.getState().setActiveFolder(null)}
            {...chipProps('all', null)}
          >
            {translate('allConversations')}
          </button>
          {folders.map((f) => (
            <button
              key={f.id}
              type="button"
              className={`chip${activeFolderId === f.id ? ' chip--on' : ''}${dropTarget === f.id ? ' chip--drop' : ''}`}
              aria-pressed={activeFolderId === f.id}
              onClick={() =>
                useConversationsStore.getState().setActiveFolder(activeFolderId === f.id ? null : f.id)
              }
              data-testid="folder-chip"
              {...chipProps(f.id, f.id)}
            >
              <span aria-hidden="true">{f.icon}</span> {f.name}
            </button>
          ))}
        </div>
      )}
      {activeFolder && (
        <div className="folder-banner">
          <span>
            {activeFolder.icon} {activeFolder.name}
          </span>
          <button
            type="button"
            className="icon-button icon-button--small"
            aria-label={translate('close')}
            onClick={() => useConversationsStore.getState().setActiveFolder(null)}
          >
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      )}
      <div className="conversation-list__body">
        {groups.length === 0 && <p className="panel-empty conversation-list__empty">{translate(empty)}</p>}
        {groups.map((group) => (
          <section
            key={group.key}
            className="conv-group"
            data-group={group.key}
            data-testid="conversation-group"
          >
            <h2 className="conv-group__title">{group.label}</h2>
            <ul className="conv-group__list">
              {group.items.map((c) =>
                renameId === c.id ? (
                  <RenameItem key={c.id} conversation={c} onDone={() => setRenameId(null)} />
                ) : (
                  <ConversationItem
                    key={c.id}
                    conversation={c}
                    current={c.id === currentConvId}
                    onMenu={onMenu}
                    onRename={setRenameId}
                  />
                ),
              )}
            </ul>
          </section>
        ))}
        {shared.length > 0 && (
          <section className="conv-group" data-group="shared">
            <h2 className="conv-group__title">{translate('shared')}</h2>
            <ul className="conv-group__list">
              {shared.map((c) => (
                <ConversationItem
                  key={`s${c.id}`}
                  conversation={c}
                  current={c.id === currentConvId}
                  onMenu={onMenu}
                  onRename={setRenameId}
                />
              ))}
            </ul>
          </section>
        )}
      </div>
      {menu && menuConversation && (
        <ContextMenu
          menu={menu}
          conversation={menuConversation}
          folders={folders}
          onClose={() => setMenu(null)}
          onRename={() => setRenameId(menu.id)}
        />
      )}
    </aside>
  );
}

function RenameItem({ conversation, onDone }: { conversation: ConversationSummary; onDone: () => void }) {
  const [text, setText] = useState(conversation.title);
  const save = () => {
    const title = text.trim();
    onDone();
    if (title && title !== conversation.title)
      void useConversationsStore.getState().renameConversation(conversation.id, title);
  };
  return (
    <li className="conv-item conv-item--editing">
      <input
        className="input"
        autoFocus
        value={text}
        aria-label={translate('rename')}
        onChange={(e) => setText(e.target.value)}
        onBlur={save}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) save();
          if (e.key === 'Escape') onDone();
        }}
      />
    </li>
  );
}
