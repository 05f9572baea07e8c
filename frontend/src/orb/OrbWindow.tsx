import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { hostAdapter } from '../host/hostAdapter';
import {
  growthOf,
  orbInputOf,
  trustPercentOf,
  useConsciousnessOrb,
  useConsciousnessStore,
  useProactiveMessages,
} from '../stores/consciousnessStore';
import { useActivePetTheme, usePetThemeStore } from './petThemeStore';
import { readLocal, writeLocal } from '../util/storage';
import { EmotionBubbles } from './EmotionBubbles';
import { Orb3D } from './Orb3D';
import { activeAgentCount, useAgentStore } from '../chat/agentStore';
import { useOrbActivity } from './orbActivity';
import {
  createChain,
  orbHost,
  ORB_COMPACT_HEIGHT,
  ORB_EXPANDED_HEIGHT,
  ORB_POSITION_KEY,
  parseOrbPosition,
} from './orbHost';
import { toneInfo, toneLabelColour } from './palette';
import { leaveReply } from './orbReply';
import { Pet2D } from './Pet2D';
import { DEFAULT_THEME_ID, ORB3D_THEME_ID } from './petThemes';
import { useSmoothedOrbState } from './smoothing';
import './OrbWindow.css';

export const CHARACTER_SIZE = 140;
export const BUBBLE_DELAY_MS = 1_500;
export const BUBBLE_ROTATE_MS = 6_000;
const DRAG_THRESHOLD_PX = 5;
const DOUBLE_CLICK_MS = 300;

interface Drag {
  startX: number;
  startY: number;
  generation: number;
  dx: number;
  dy: number;
  dragging: boolean;
  ended: boolean;
  queued: boolean;
  start: Promise<{ x: number; y: number } | null> | null;
  stop: () => void;
}

export function OrbWindow() {
  useLanguage();
  const { emotionalState, currentMode, dashboardData } = useConsciousnessOrb();
  const { proactiveMessages, unreadProactiveCount, markProactiveRead } = useProactiveMessages();
  const subscribe = useConsciousnessStore((s) => s.subscribe);
  const theme = useActivePetTheme();
  const setActiveTheme = usePetThemeStore((s) => s.setActiveTheme);
  const toolActive = useOrbActivity((s) => s.toolActive);
  const agentCount = useAgentStore((s) => activeAgentCount(s.activeTaskForce));
  const completedCount = useOrbActivity((s) => s.completedCount);

  useEffect(() => subscribe(), [subscribe]);

  const shown = useSmoothedOrbState(orbInputOf(emotionalState, currentMode, dashboardData));
  const tone = toneInfo(shown.tone);

  const [bubbleShown, setBubbleShown] = useState(false);
  const [bubbleIndex, setBubbleIndex] = useState(0);
  const [menuOpen, setMenuOpen] = useState(false);
  const [pinned, setPinned] = useState(true);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());

  const visible = proactiveMessages.filter((m) => m.status === 'pending' && !dismissed.has(m.id));
  const count = visible.length;
  const [previousCount, setPreviousCount] = useState(count);
  if (count !== previousCount) {
    setPreviousCount(count);
    if (count === 0) {
      setBubbleShown(false);
      setBubbleIndex(0);
    }
  }
  const current = count > 0 ? visible[bubbleIndex % count] : null;
  const bubbleVisible = bubbleShown && current !== null;

  // Host calls in order: the layout chain (resize, interactive state) and the move chain.
  const layoutChain = useRef(createChain());
  const moveChain = useRef(createChain());
  const lastSynced = useRef<boolean | null>(null);
  const syncLayout = useCallback((bubble: boolean, menu: boolean, force = false) => {
    return layoutChain.current.run(async () => {
      const expanded = bubble || menu;
      if (expanded !== lastSynced.current || force) {
        lastSynced.current = expanded;
        await orbHost.resize(expanded ? ORB_EXPANDED_HEIGHT : ORB_COMPACT_HEIGHT);
      }
      await orbHost.setInteractiveState({
        hasBubble: bubble && !menu,
        hasMenu: menu,
        ...(force ? { dragging: false } : {}),
      });
    });
  }, []);

  useEffect(() => {
    void syncLayout(bubbleShown, menuOpen);
  }, [bubbleShown, menuOpen, syncLayout]);

  // The bubble appears a moment after the number of messages changed.
  const bubbleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (count === 0) return;
    bubbleTimer.current = setTimeout(() => {
      bubbleTimer.current = null;
      setBubbleShown(true);
    }, BUBBLE_DELAY_MS);
    return () => {
      if (bubbleTimer.current) clearTimeout(bubbleTimer.current);
      bubbleTimer.current = null;
    };
  }, [count]);

  useEffect(() => {
    if (!bubbleShown || count <= 1) return;
    const timer = setInterval(() => setBubbleIndex((i) => (i + 1) % count), BUBBLE_ROTATE_MS);
    return () => clearInterval(timer);
  }, [bubbleShown, count]);

  const onBubbleClick = () => {
    if (!current) return;
    const index = bubbleIndex % count;
    setDismissed((set) => new Set(set).add(current.id));
    void markProactiveRead(current.id);
    if (count === 1) setBubbleShown(false);
    else setBubbleIndex(index % (count - 1));
  };

  // Answering a message: the main window opens its chat with the message quoted.
  const onReply = () => {
    if (!current) return;
    leaveReply(current);
    void orbHost.clicked('show_chat');
    onBubbleClick();
  };

  // Position: restored once, saved after each drag.
  useEffect(() => {
    const saved = parseOrbPosition(readLocal(ORB_POSITION_KEY));
    if (!saved) return;
    void layoutChain.current
      .idle()
      .then(() => moveChain.current.run(() => orbHost.setPosition(saved.x, saved.y)));
  }, []);

  const dragGeneration = useRef(0);
  const drag = useRef<Drag | null>(null);
  const lastClick = useRef<number | null>(null);
  const swallowClick = useRef(false);

  const cancelDrag = useCallback(() => {
    const d = drag.current;
    if (!d) return;
    d.ended = true;
    d.stop();
    drag.current = null;
  }, []);

  const onCharacterMouseDown = (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    cancelDrag();
    swallowClick.current = false;
    const d: Drag = {
      startX: event.screenX,
      startY: event.screenY,
      generation: dragGeneration.current,
      dx: 0,
      dy: 0,
      dragging: false,
      ended: false,
      queued: false,
      start: null,
      stop: () => undefined,
    };
    const stale = () => d.ended || d.generation !== dragGeneration.current;
    const queueMove = () => {
      if (d.queued) return;
      d.queued = true;
      requestAnimationFrame(() => {
        void moveChain.current.run(async () => {
          d.queued = false;
          if (stale()) return;
          const start = await d.start;
          if (!start || stale()) return;
          await orbHost.setPosition(start.x + d.dx, start.y + d.dy);
        });
      });
    };
    const onMove = (e: MouseEvent) => {
      d.dx = e.screenX - d.startX;
      d.dy = e.screenY - d.startY;
      if (!d.dragging) {
        if (Math.hypot(d.dx, d.dy) <= DRAG_THRESHOLD_PX) return;
        d.dragging = true;
        lastClick.current = null;
        void orbHost.setInteractiveState({ dragging: true });
        // The start position is read once both chains are idle, so no move races a resize.
        d.start = Promise.all([layoutChain.current.idle(), moveChain.current.idle()]).then(() =>
          orbHost.getPosition(),
        );
      }
      queueMove();
    };
    const finish = (e: MouseEvent | null) => {
      d.stop();
      if (drag.current === d) drag.current = null;
      if (e) {
        d.dx = e.screenX - d.startX;
        d.dy = e.screenY - d.startY;
      }
      if (d.dragging) {
        d.ended = true;
        swallowClick.current = e !== null;
        void orbHost.setInteractiveState({ dragging: false });
        const generation = d.generation;
        void moveChain.current.run(async () => {
          if (generation !== dragGeneration.current) return;
          const start = await d.start;
          if (!start || generation !== dragGeneration.current) return;
          await orbHost.setPosition(start.x + d.dx, start.y + d.dy);
          const position = await orbHost.getPosition();
          if (position && generation === dragGeneration.current) {
            writeLocal(
              ORB_POSITION_KEY,
              JSON.stringify({ x: Math.trunc(position.x), y: Math.trunc(position.y) }),
            );
          }
        });
        return;
      }
      if (!e) return;
      const now = Date.now();
      if (lastClick.current !== null && now - lastClick.current <= DOUBLE_CLICK_MS) {
        lastClick.current = null;
        void orbHost.clicked('show_chat');
      } else lastClick.current = now;
    };
    const onUp = (e: MouseEvent) => {
      if (e.button === 0) finish(e);
    };
    const onBlur = () => finish(null);
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('blur', onBlur);
    d.stop = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('blur', onBlur);
    };
    drag.current = d;
  };

  const onCharacterClickCapture = (event: ReactMouseEvent) => {
    if (!swallowClick.current) return;
    swallowClick.current = false;
    event.stopPropagation();
    event.preventDefault();
  };

  const onCharacterContextMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    lastClick.current = null;
    setMenuOpen((open) => !open);
  };

  // The menu: focus on its first item; closed by a click outside, Escape or losing focus.
  const menuRef = useRef<HTMLDivElement>(null);
  const characterRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!menuOpen) return;
    menuRef.current?.querySelector('button')?.focus();
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target)) return;
      if (e.button === 2 && characterRef.current?.contains(target)) return;
      setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenuOpen(false);
    };
    const onBlur = () => setMenuOpen(false);
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', onBlur);
    };
  }, [menuOpen]);

  // The remembered 2D theme for the appearance switch.
  const [last2D, setLast2D] = useState(DEFAULT_THEME_ID);
  if (theme.renderer !== 'orb3d' && theme.id !== last2D) setLast2D(theme.id);

  const menuItems: Array<{ key: Parameters<typeof translate>[0]; run: () => void }> = [
    { key: 'ofw_openChat', run: () => void orbHost.clicked('show_chat') },
    { key: 'ofw_openDashboard', run: () => void orbHost.clicked('show_dashboard') },
    {
      key: 'ofw_switchAppearance',
      run: () => setActiveTheme(theme.renderer === 'orb3d' ? last2D : ORB3D_THEME_ID),
    },
    {
      key: pinned ? 'ofw_pinTop' : 'ofw_unpinTop',
      run: () =>
        void orbHost.togglePin(!pinned).then((ok) => {
          if (ok) setPinned(!pinned);
        }),
    },
    { key: 'ofw_hideOrb', run: () => void orbHost.toggleVisibility() },
  ];

  // Recall (Alt+P): everything back to the compact, idle orb.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void hostAdapter
      .onEvent('pet-recall', () => {
        dragGeneration.current += 1;
        cancelDrag();
        lastClick.current = null;
        if (bubbleTimer.current) clearTimeout(bubbleTimer.current);
        bubbleTimer.current = null;
        setBubbleShown(false);
        setMenuOpen(false);
        void syncLayout(false, false, true);
      })
      .then((off) => {
        if (gone) off();
        else unlisten = off;
      })
      .catch((err: unknown) => console.debug('[orb] pet-recall not available', err));
    return () => {
      gone = true;
      unlisten?.();
      cancelDrag();
      void syncLayout(false, false);
    };
  }, [cancelDrag, syncLayout]);

  const trust = trustPercentOf(dashboardData) / 100;
  const growth = growthOf(dashboardData);
  const bubbleBorder = `hsla(${tone.hue}, ${Math.round(tone.sat * 100)}%, 60%, 0.75)`;
  const bubbleGlow = `0 0 14px hsla(${tone.hue}, ${Math.round(tone.sat * 100)}%, 55%, 0.45)`;
  const badge = unreadProactiveCount > 0 && !bubbleVisible;

  return (
    <main className="orb-window" aria-label={translate('ofw_containerComment')}>
      {menuOpen ? (
        <div className="orb-menu orb-panel" role="menu" ref={menuRef}>
          {menuItems.map((item) => (
            <button
              key={item.key}
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                item.run();
              }}
            >
              {translate(item.key)}
            </button>
          ))}
        </div>
      ) : (
        bubbleVisible &&
        current && (
          <div
            className="orb-bubble orb-panel"
            role="group"
            aria-label={translate('ofw_notification')}
            style={{ borderColor: bubbleBorder, boxShadow: bubbleGlow }}
          >
            <button
              type="button"
              className="orb-bubble-message"
              onClick={onBubbleClick}
              title={translate('ofw_markRead')}
              data-testid="orb-bubble"
            >
              <span className="orb-bubble-title">
                {current.title || current.type || translate('ofw_notification')}
              </span>
              <span className="orb-bubble-body">{current.content}</span>
            </button>
            <span className="orb-bubble-footer">
              {count > 1 && (
                <span className="orb-bubble-dots" aria-hidden="true">
                  {visible.map((m, i) => (
                    <span key={m.id} className={i === bubbleIndex % count ? 'active' : ''} />
                  ))}
                </span>
              )}
              <button type="button" className="orb-bubble-reply" onClick={onReply} data-testid="orb-reply">
                {translate('ofw_reply')}
              </button>
            </span>
          </div>
        )
      )}
      <div
        className="orb-character"
        ref={characterRef}
        data-orb-character=""
        onMouseDown={onCharacterMouseDown}
        onClickCapture={onCharacterClickCapture}
        onContextMenu={onCharacterContextMenu}
      >
        {theme.renderer === 'orb3d' ? (
          <Orb3D
            state={shown}
            size={CHARACTER_SIZE}
            interactive
            showLabel={false}
            glowEnabled
            orbitControls={false}
            toolActive={toolActive}
            agentCount={agentCount}
            growthLevel={growth}
            trustLevel={trust}
          />
        ) : (
          <Pet2D
            state={shown}
            size={CHARACTER_SIZE}
            interactive
            showLabel={false}
            toolActive={toolActive}
            agentCount={agentCount}
          />
        )}
        <EmotionBubbles state={shown} size={CHARACTER_SIZE} completedCount={completedCount} />
        {badge && (
          <span className="orb-badge" data-testid="orb-badge">
            {unreadProactiveCount > 9 ? '9+' : unreadProactiveCount}
          </span>
        )}
      </div>
      <div className="orb-label" data-testid="orb-label">
        <span style={{ color: toneLabelColour(shown.tone) }}>{translate(tone.label)}</span>
      </div>
    </main>
  );
}
