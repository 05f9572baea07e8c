import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactElement } from 'react';
import { translate } from '../i18n';
import { useActivePetTheme } from './petThemeStore';
import { petColors, toneInfo, toneLabelColour } from './palette';
import {
  activityOf,
  approach,
  blinkDelay,
  bobOf,
  bobOffset,
  BLINK_MS,
  CLICK_WINDOW_MS,
  clickFrames,
  clickResponseOf,
  DOUBLE_BLINK_GAP_MS,
  expressionOf,
  gazeOf,
  lifeStateAfter,
  onPointerMove,
  STARTLE_MS,
  type ClickResponse,
  type LifeState,
} from './petRules';
import type { PetTheme } from './petThemes';
import type { OrbState } from './smoothing';
import { useLatest } from './useLatest';
import './orbRenderers.css';

/** A calm frame moves the body by about this much of the drawing (under a pixel at the usual size). */
const CALM_STEP = 1.2;
/** The longest pause between calm frames: the blink and the mood's colour still change in time. */
const CALM_MAX_MS = 160;
/** How long after the pointer last moved the eyes are still followed every frame. */
const POINTER_LIVELY_MS = 1_000;

export interface Pet2DProps {
  state: OrbState;
  size?: number;
  interactive?: boolean;
  showLabel?: boolean;
  toolActive?: boolean;
  agentCount?: number;
  /** Overrides the active theme (previews). */
  theme?: PetTheme;
}

const BALL_COLOURS = ['#ef4444', '#3b82f6', '#22c55e', '#f59e0b', '#a855f7'];

export function Pet2D({
  state,
  size = 200,
  interactive = true,
  showLabel = false,
  toolActive = false,
  agentCount = 0,
  theme: themeOverride,
}: Pet2DProps) {
  const activeTheme = useActivePetTheme();
  const theme = themeOverride ?? activeTheme;
  const [vx, vy, vw, vh] = theme.body.viewBox;
  const [lifeState, setLife] = useState<LifeState>('awake');
  const life: LifeState = interactive ? lifeState : 'awake';
  const [response, setResponse] = useState<ClickResponse | null>(null);
  const [blinking, setBlinking] = useState(false);

  const svgRef = useRef<SVGSVGElement>(null);
  const bodyRef = useRef<SVGGElement>(null);
  const squashRef = useRef<SVGGElement>(null);
  const pupilsRef = useRef<SVGGElement>(null);
  const lifeRef = useRef<LifeState>('awake');
  useLayoutEffect(() => {
    lifeRef.current = life;
  }, [life]);

  const activity = activityOf({ mode: state.mode, tone: state.tone, agentCount, toolActive });
  const expression = expressionOf(life, response, activity);
  const colours = petColors(state.tone, theme.colorMode, theme.fixedColor);
  const asleep = life === 'dozing' || life === 'sleeping';
  const centre = { x: vx + vw / 2, y: vy + vh * 0.5 };

  // Life: yawning, dozing and sleeping after a while without the pointer.
  useEffect(() => {
    if (!interactive) return;
    let lastActive = Date.now();
    let lifeTimer: ReturnType<typeof setTimeout> | null = null;
    let startleTimer: ReturnType<typeof setTimeout> | null = null;
    const thresholds = [45_000, 50_000, 60_000];
    const scheduleLife = () => {
      if (lifeTimer) clearTimeout(lifeTimer);
      lifeTimer = null;
      const idle = Date.now() - lastActive;
      const next = thresholds.find((t) => t > idle);
      if (lifeRef.current !== 'startled') setLife(lifeStateAfter(idle));
      if (next !== undefined) lifeTimer = setTimeout(scheduleLife, next - idle);
    };
    const startle = () => {
      setLife('startled');
      lifeRef.current = 'startled';
      if (startleTimer) clearTimeout(startleTimer);
      startleTimer = setTimeout(() => {
        startleTimer = null;
        lifeRef.current = 'awake';
        setLife('awake');
        scheduleLife();
      }, STARTLE_MS);
    };
    const onMove = () => {
      lastActive = Date.now();
      const next = onPointerMove(lifeRef.current);
      if (next === 'startled') startle();
      else {
        if (next === 'awake') setLife('awake');
        scheduleLife();
      }
    };
    const onWake = () => {
      lastActive = Date.now();
      const current = lifeRef.current;
      if (current === 'dozing' || current === 'sleeping' || current === 'yawning') startle();
      else scheduleLife();
    };
    window.addEventListener('pointermove', onMove);
    const svg = svgRef.current;
    svg?.addEventListener('pet-wake', onWake);
    scheduleLife();
    return () => {
      window.removeEventListener('pointermove', onMove);
      svg?.removeEventListener('pet-wake', onWake);
      if (lifeTimer) clearTimeout(lifeTimer);
      if (startleTimer) clearTimeout(startleTimer);
    };
  }, [interactive]);

  // Blinking, except while asleep.
  useEffect(() => {
    if (asleep) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let first = true;
    const blink = (again: boolean) => {
      setBlinking(true);
      timer = setTimeout(() => {
        setBlinking(false);
        if (again && Math.random() < 0.3) {
          timer = setTimeout(() => blink(false), DOUBLE_BLINK_GAP_MS - BLINK_MS);
        } else schedule();
      }, BLINK_MS);
    };
    const schedule = () => {
      timer = setTimeout(() => blink(true), blinkDelay(first));
      first = false;
    };
    schedule();
    return () => {
      if (timer) clearTimeout(timer);
      setBlinking(false);
    };
  }, [asleep]);

  // Clicks: squash, poke or flail.
  const clicks = useRef<number[]>([]);
  const responseTimers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  useEffect(
    () => () => {
      for (const t of responseTimers.current) clearTimeout(t);
    },
    [],
  );
  const onClick = (event: MouseEvent) => {
    if (!interactive || event.defaultPrevented) return;
    const current = lifeRef.current;
    if (current === 'dozing' || current === 'sleeping' || current === 'yawning') {
      svgRef.current?.dispatchEvent(new Event('pet-wake'));
      return;
    }
    svgRef.current?.dispatchEvent(new Event('pet-wake'));
    const now = Date.now();
    clicks.current = [...clicks.current.filter((t) => now - t <= CLICK_WINDOW_MS), now];
    const kind = clickResponseOf(clicks.current.length);
    if (kind === 'flail') clicks.current = [];
    for (const t of responseTimers.current) clearTimeout(t);
    setResponse(kind);
    const frames = clickFrames(kind);
    responseTimers.current = frames.map((frame, index) =>
      setTimeout(() => {
        const g = squashRef.current;
        if (g) {
          g.setAttribute(
            'transform',
            `translate(${centre.x} ${vy + vh * 0.85}) rotate(${frame.lean}) scale(${frame.sx} ${frame.sy}) translate(${-centre.x} ${-(vy + vh * 0.85)})`,
          );
        }
        if (index === frames.length - 1) setResponse(null);
      }, frame.at),
    );
  };

  // Motion: bob, breathing, gaze and lean while shown: every frame while the
  // eyes follow the pointer, else as often as the bob needs to move by half a
  // pixel a frame (about 8 frames a second for an idle pet, which looks the
  // same as 60 and costs a sixth of the work).
  const motion = useLatest({ activity, life, eyeScale: theme.eyes.style === 'dot' ? 0.5 : 1 });
  useEffect(() => {
    let frame = 0;
    let calm: ReturnType<typeof setTimeout> | null = null;
    let last = performance.now();
    let pointer: { x: number; y: number } | null = null;
    let pointerAt = -Infinity;
    let settled = true;
    const eyes = { x: 0, y: 0, lean: 0 };
    const onPointer = (event: PointerEvent) => {
      pointer = { x: event.clientX, y: event.clientY };
      pointerAt = performance.now();
      if (calm !== null) {
        clearTimeout(calm);
        calm = null;
      }
      run();
    };
    const step = (now: number) => {
      frame = 0;
      const dt = Math.min(0.1, (now - last) / 1000);
      last = now;
      const t = now / 1000;
      const { activity: act, life: lf, eyeScale } = motion.current;
      const { frequency, amplitude } = bobOf(act, lf);
      const bob = bobOffset(t, frequency, amplitude);
      const breathe = 1 + 0.02 * Math.sin(0.9 * t);
      let target = { eyeX: 0, eyeY: 0, lean: 0 };
      const svg = svgRef.current;
      if (pointer && svg && interactive) {
        const rect = svg.getBoundingClientRect();
        const cx = rect.left + rect.width / 2;
        const cy = rect.top + rect.height * 0.38;
        target = gazeOf(pointer.x - cx, pointer.y - cy);
      }
      const scale = eyeScale * (lf === 'yawning' ? 0.3 : 1);
      eyes.x = approach(eyes.x, target.eyeX * scale, 10, dt);
      eyes.y = approach(eyes.y, target.eyeY * scale, 10, dt);
      eyes.lean = approach(eyes.lean, target.lean, 6, dt);
      settled =
        Math.abs(eyes.x - target.eyeX * scale) < 0.05 &&
        Math.abs(eyes.y - target.eyeY * scale) < 0.05 &&
        Math.abs(eyes.lean - target.lean) < 0.05;
      bodyRef.current?.setAttribute(
        'transform',
        `translate(0 ${bob.toFixed(2)}) rotate(${eyes.lean.toFixed(2)} ${centre.x} ${centre.y}) ` +
          `translate(${centre.x} ${centre.y}) scale(${breathe.toFixed(4)}) translate(${-centre.x} ${-centre.y})`,
      );
      pupilsRef.current?.setAttribute('transform', `translate(${eyes.x.toFixed(2)} ${eyes.y.toFixed(2)})`);
      run();
    };
    const run = () => {
      if (frame || calm !== null || document.visibilityState === 'hidden') return;
      const following = !settled || performance.now() - pointerAt < POINTER_LIVELY_MS;
      if (following) {
        frame = requestAnimationFrame(step);
        return;
      }
      const { frequency, amplitude } = bobOf(motion.current.activity, motion.current.life);
      const interval = Math.min(CALM_MAX_MS, (CALM_STEP / (1.3 * frequency * amplitude)) * 1000);
      calm = setTimeout(
        () => {
          calm = null;
          if (!frame && document.visibilityState !== 'hidden') frame = requestAnimationFrame(step);
        },
        Math.max(0, interval - 16),
      );
    };
    const stop = () => {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      if (calm !== null) clearTimeout(calm);
      calm = null;
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') {
        stop();
      } else if (!frame) {
        last = performance.now();
        if (calm !== null) clearTimeout(calm);
        calm = null;
        frame = requestAnimationFrame(step);
      }
    };
    window.addEventListener('pointermove', onPointer);
    document.addEventListener('visibilitychange', onVisibility);
    if (document.visibilityState !== 'hidden') frame = requestAnimationFrame(step); // placed at once, calm after
    return () => {
      stop();
      window.removeEventListener('pointermove', onPointer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [interactive, centre.x, centre.y, motion]);

  const face =
    theme.expressions[expression] ?? theme.expressions.neutral ?? Object.values(theme.expressions)[0];
  const neutralMouth = theme.expressions.neutral?.mouth ?? face.mouth;
  const eyeScaleY = blinking || asleep ? 0.1 : (face.eyeScaleY ?? 1);
  const eyeRx = theme.eyes.style === 'oval' ? theme.eyes.radius * 0.8 : theme.eyes.radius;
  const showBlush =
    !!theme.blush &&
    (activity === 'happy' || activity === 'excited' || expression === 'excited' || response !== null);
  const sparkles = expression === 'excited' || response !== null;
  const glow = asleep ? undefined : `drop-shadow(0 0 ${(size * 0.08).toFixed(1)}px ${colours.main})`;
  const headphones = agentCount === 1 ? theme.accessories?.headphones : undefined;
  const balls = activity === 'building' ? Math.min(5, Math.max(2, agentCount)) : 0;
  const height = (size * vh) / vw;
  const label = translate(toneInfo(state.tone).label);

  return (
    <div
      className="pet2d"
      style={{ width: size, height }}
      data-expression={expression}
      data-activity={activity}
      data-life={life}
    >
      <svg
        ref={svgRef}
        viewBox={`${vx} ${vy} ${vw} ${vh}`}
        width={size}
        height={height}
        onClick={onClick}
        role="img"
        aria-label={label}
        overflow="visible"
      >
        <ellipse
          cx={theme.shadow.cx}
          cy={theme.shadow.cy}
          rx={theme.shadow.rx}
          ry={theme.shadow.ry}
          fill="#000"
          opacity={0.25}
        />
        <g ref={bodyRef}>
          <g ref={squashRef}>
            <path
              d={theme.body.path}
              fill={colours.main}
              stroke={colours.dark}
              strokeWidth={2}
              style={{ filter: glow }}
              opacity={0.92}
            />
            {theme.body.highlight && (
              <ellipse
                cx={theme.body.highlight.cx}
                cy={theme.body.highlight.cy}
                rx={theme.body.highlight.rx}
                ry={theme.body.highlight.ry}
                transform={`rotate(${theme.body.highlight.rotate} ${theme.body.highlight.cx} ${theme.body.highlight.cy})`}
                fill={colours.light}
                opacity={0.7}
              />
            )}
            {showBlush && theme.blush && (
              <g fill="#f472b6" opacity={expression === 'excited' ? 0.5 : 0.3}>
                <ellipse
                  cx={theme.blush.left.x}
                  cy={theme.blush.left.y}
                  rx={theme.blush.rx}
                  ry={theme.blush.ry}
                />
                <ellipse
                  cx={theme.blush.right.x}
                  cy={theme.blush.right.y}
                  rx={theme.blush.rx}
                  ry={theme.blush.ry}
                />
              </g>
            )}
            {[theme.eyes.left, theme.eyes.right].map((eye, i) => (
              <g
                key={i}
                transform={`translate(${eye.x} ${eye.y}) scale(1 ${eyeScaleY}) translate(${-eye.x} ${-eye.y})`}
              >
                {theme.eyes.style !== 'dot' && (
                  <ellipse cx={eye.x} cy={eye.y} rx={eyeRx} ry={theme.eyes.radius} fill="#fff" />
                )}
              </g>
            ))}
            <g ref={pupilsRef}>
              {[theme.eyes.left, theme.eyes.right].map((eye, i) => (
                <g
                  key={i}
                  transform={`translate(${eye.x} ${eye.y}) scale(1 ${eyeScaleY}) translate(${-eye.x} ${-eye.y})`}
                >
                  <circle cx={eye.x} cy={eye.y} r={theme.eyes.pupilRadius} fill="#1e1b2e" />
                  <circle
                    cx={eye.x + theme.eyes.pupilRadius * 0.35}
                    cy={eye.y - theme.eyes.pupilRadius * 0.4}
                    r={theme.eyes.pupilRadius * 0.35}
                    fill="#fff"
                  />
                </g>
              ))}
            </g>
            {expression === 'typing' ? (
              <g
                className="pet-typing-mouth"
                fill="none"
                stroke="#1e1b2e"
                strokeWidth={2.5}
                strokeLinecap="round"
              >
                <path d={face.mouth} className="pet-mouth-a" />
                <path d={neutralMouth} className="pet-mouth-b" />
              </g>
            ) : (
              <path
                d={face.mouth}
                fill={/A/.test(face.mouth) ? '#1e1b2e' : 'none'}
                stroke="#1e1b2e"
                strokeWidth={2.5}
                strokeLinecap="round"
              />
            )}
            {headphones && (
              <g className="pet-headphones" stroke="#334155" strokeWidth={4} fill="#475569">
                <path d={headphones[0]} fill="none" />
                <path d={headphones[1]} />
                <path d={headphones[2]} />
              </g>
            )}
          </g>
        </g>
        <Decorations
          theme={theme}
          expression={expression}
          activity={activity}
          life={life}
          sparkles={sparkles}
          balls={balls}
          colour={colours.main}
        />
      </svg>
      {showLabel && (
        <div className="orb-tone-label" style={{ color: toneLabelColour(state.tone) }}>
          {label}
        </div>
      )}
    </div>
  );
}

interface DecorationProps {
  theme: PetTheme;
  expression: string;
  activity: string;
  life: LifeState;
  sparkles: boolean;
  balls: number;
  colour: string;
}

function Decorations({ theme, expression, activity, life, sparkles, balls, colour }: DecorationProps) {
  const [vx, vy, vw, vh] = theme.body.viewBox;
  const cx = vx + vw / 2;
  const top = vy + vh * 0.12;
  const out: ReactElement[] = [];
  if (life === 'dozing' || life === 'sleeping') {
    for (let i = 0; i < 3; i++) {
      out.push(
        <text
          key={`z${i}`}
          className="pet-z"
          x={vx + vw * 0.78}
          y={top + 10}
          style={{ animationDelay: `${i * 0.8}s` }}
        >
          z
        </text>,
      );
    }
  }
  if (expression === 'thinking') {
    out.push(
      <g key="thought" className="pet-thought" fill="#e2e8f0" opacity={0.85}>
        <circle cx={vx + vw * 0.74} cy={top + 14} r={3} />
        <circle cx={vx + vw * 0.8} cy={top + 4} r={4.5} />
        <circle cx={vx + vw * 0.88} cy={top - 8} r={6.5} />
        <text x={vx + vw * 0.88} y={top - 4} textAnchor="middle" fontSize={11} fill="#334155">
          ?
        </text>
      </g>,
    );
  }
  if (sparkles) {
    const spots = [
      [0.15, 0.2],
      [0.85, 0.18],
      [0.1, 0.6],
      [0.9, 0.55],
      [0.5, 0.02],
    ];
    out.push(
      <g key="sparkles" fill="#fde68a">
        {spots.map(([x, y], i) => (
          <path
            key={i}
            className="pet-sparkle"
            style={{ animationDelay: `${i * 0.15}s` }}
            d={`M${vx + vw * x},${vy + vh * y - 5} L${vx + vw * x + 1.5},${vy + vh * y - 1.5} L${vx + vw * x + 5},${vy + vh * y} L${vx + vw * x + 1.5},${vy + vh * y + 1.5} L${vx + vw * x},${vy + vh * y + 5} L${vx + vw * x - 1.5},${vy + vh * y + 1.5} L${vx + vw * x - 5},${vy + vh * y} L${vx + vw * x - 1.5},${vy + vh * y - 1.5} Z`}
          />
        ))}
      </g>,
    );
  }
  if (activity === 'happy' && expression === 'happy') {
    out.push(
      <g key="hearts" fill="#f472b6">
        {[0, 1].map((i) => (
          <path
            key={i}
            className="pet-heart"
            style={{ animationDelay: `${i * 1}s` }}
            d={`M${vx + vw * (0.82 - i * 0.64)},${top + 12} c-2,-4 -8,-4 -8,1 c0,4 8,8 8,8 c0,0 8,-4 8,-8 c0,-5 -6,-5 -8,-1 Z`}
          />
        ))}
      </g>,
    );
  }
  if (expression === 'anxious') {
    out.push(
      <path
        key="sweat"
        className="pet-sweat"
        d={`M${vx + vw * 0.76},${top + 10} q-5,8 0,11 q5,-3 0,-11 Z`}
        fill="#7dd3fc"
        stroke="#0ea5e9"
        strokeWidth={0.8}
      />,
    );
  }
  if (life === 'startled') {
    out.push(
      <g key="shock" stroke="#fbbf24" strokeWidth={2.5} strokeLinecap="round">
        <line x1={cx - 30} y1={top} x2={cx - 38} y2={top - 10} />
        <line x1={cx - 12} y1={top - 6} x2={cx - 14} y2={top - 18} />
        <line x1={cx + 12} y1={top - 6} x2={cx + 14} y2={top - 18} />
        <line x1={cx + 30} y1={top} x2={cx + 38} y2={top - 10} />
        <text x={cx + 46} y={top - 4} fill="#fbbf24" stroke="none" fontSize={16} fontWeight="bold">
          !
        </text>
      </g>,
    );
  }
  if (balls > 0) {
    out.push(
      <g key="juggle" className="pet-juggle" style={{ transformOrigin: `${cx}px ${top + 4}px` }}>
        {BALL_COLOURS.slice(0, balls).map((c, i) => {
          const a = (i / balls) * Math.PI * 2;
          return <circle key={i} cx={cx + Math.cos(a) * 34} cy={top + 4 + Math.sin(a) * 10} r={5} fill={c} />;
        })}
      </g>,
    );
  }
  if (expression === 'typing') {
    out.push(
      <g key="dots" fill={colour}>
        {[0, 1, 2].map((i) => (
          <circle
            key={i}
            className="pet-dot"
            style={{ animationDelay: `${i * 0.0667}s` }}
            cx={cx - 10 + i * 10}
            cy={vy + vh * 0.98}
            r={3}
          />
        ))}
      </g>,
    );
  }
  return <>{out}</>;
}
