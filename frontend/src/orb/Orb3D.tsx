import { useEffect, useRef, type KeyboardEvent } from 'react';
import { translate } from '../i18n';
import { onVoiceActivity, getVoiceActivity } from '../stores/voiceActivity';
import { toneInfo, toneLabelColour } from './palette';
import { clamp01, clampAgents, easeVoice, pickSphere, rotate, transpose, viewRotation } from './orbScene';
import { createCanvasBackend, createGlBackend, type Backend, type OrbBackend } from './orbRenderer';
import type { OrbState } from './smoothing';
import { useLatest } from './useLatest';
import './orbRenderers.css';

export interface Orb3DProps {
  state: OrbState;
  size?: number;
  interactive?: boolean;
  showLabel?: boolean;
  glowEnabled?: boolean;
  orbitControls?: boolean;
  toolActive?: boolean;
  agentCount?: number;
  growthLevel?: number;
  trustLevel?: number;
  onClick?: () => void;
}

const MAX_STEP_S = 0.08;
const DRAG_PX = 5;
const ORBIT_RAD_PER_PX = 0.012;
/** A click's ripple lasts this long (the renderers draw it for at most 3 s). */
const RIPPLE_S = 3;
/** Frames stay at the full rate this long after the pointer last moved on the orb. */
const CALM_AFTER_TOUCH_MS = 1_000;
/** Pause before a calm frame: with the frame itself, about 30 frames a second. */
const CALM_PAUSE_MS = 17;

function createBackend(
  container: HTMLElement,
  pixels: number,
  pixelRatio: number,
): { canvas: HTMLCanvasElement; backend: OrbBackend | null } {
  const makeCanvas = () => {
    const canvas = document.createElement('canvas');
    canvas.width = pixels;
    canvas.height = pixels;
    canvas.style.width = '100%';
    canvas.style.height = '100%';
    container.appendChild(canvas);
    return canvas;
  };
  const attrs: WebGLContextAttributes = {
    alpha: true,
    premultipliedAlpha: true,
    antialias: true,
    depth: true,
  };
  for (const kind of ['webgl2', 'webgl'] as const) {
    const canvas = makeCanvas();
    let gl: WebGLRenderingContext | null = null;
    try {
      gl = canvas.getContext(kind, attrs) as WebGLRenderingContext | null;
      if (gl) return { canvas, backend: createGlBackend(gl, kind, pixelRatio) };
    } catch (err) {
      console.warn(`[orb] ${kind} unusable`, err);
      // Not kept: the context goes back at once rather than when it is collected.
      gl?.getExtension('WEBGL_lose_context')?.loseContext();
    }
    canvas.remove();
  }
  const canvas = makeCanvas();
  const ctx = canvas.getContext('2d');
  return { canvas, backend: ctx ? createCanvasBackend(ctx, pixelRatio) : null };
}

export function Orb3D({
  state,
  size = 200,
  interactive = true,
  showLabel = false,
  glowEnabled = true,
  orbitControls = true,
  toolActive = false,
  agentCount = 0,
  growthLevel = 0,
  trustLevel = 0,
  onClick,
}: Orb3DProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const latest = useLatest({
    state,
    glowEnabled,
    toolActive,
    agentCount,
    growthLevel,
    trustLevel,
    onClick,
    interactive,
    orbitControls,
  });
  const view = useRef({
    tiltX: 0,
    tiltY: 0,
    yaw: 0,
    pitch: 0,
    rippleAt: -1,
    ripplePoint: [0, 0, 1] as [number, number, number],
    time: 0,
    /** When the pointer last moved or pressed on the orb (performance clock). */
    touchedAt: -Infinity,
  });

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const pixelRatio = Math.min(2, window.devicePixelRatio || 1);
    const pixels = Math.round(size * pixelRatio);
    const created = createBackend(container, pixels, pixelRatio);
    const canvas = created.canvas;
    let backend = created.backend;
    let lost = false;
    let frame = 0;
    let calm: ReturnType<typeof setTimeout> | null = null;
    let last = -1;
    let particleTime = 0;
    let voiceShown = 0;
    let voiceTarget = getVoiceActivity();

    const step = (now: number) => {
      frame = 0;
      // A lost context says so at once; its event, which stops the loop, comes later.
      if (!backend || lost || backend.isLost()) return;
      const dt = last < 0 ? 0 : Math.min(MAX_STEP_S, (now - last) / 1000);
      last = now;
      const v = view.current;
      v.time += dt;
      const target =
        voiceTarget.source === 'idle' || !Number.isFinite(voiceTarget.level) ? 0 : voiceTarget.level;
      voiceShown = easeVoice(voiceShown, clamp01(target), dt);
      particleTime += dt * (1 + 1.5 * voiceShown);
      const p = latest.current;
      const rotation = viewRotation(v.yaw + v.tiltX, v.pitch + v.tiltY);
      backend.draw({
        tone: p.state.tone,
        mode: p.state.mode,
        energy: clamp01(p.state.energy),
        arousal: clamp01(p.state.arousal),
        growth: clamp01(p.growthLevel),
        trust: clamp01(p.trustLevel),
        toolActive: p.toolActive,
        agentCount: clampAgents(p.agentCount),
        time: v.time,
        particleTime,
        rotation,
        voice: voiceShown,
        voiceDiagonal: voiceTarget.source === 'ai',
        glow: p.glowEnabled,
        ripplePoint: v.ripplePoint,
        rippleAge: v.rippleAt >= 0 ? v.time - v.rippleAt : -1,
      });
      run();
    };
    // Left alone (no voice, no pointer, no ripple) the slow turn and drift of
    // the orb look the same at half the frame rate, for half the work.
    const isCalm = () => {
      const v = view.current;
      return (
        voiceShown < 0.01 &&
        (voiceTarget.source === 'idle' || !(voiceTarget.level > 0)) &&
        performance.now() - v.touchedAt > CALM_AFTER_TOUCH_MS &&
        (v.rippleAt < 0 || v.time - v.rippleAt > RIPPLE_S)
      );
    };
    const run = () => {
      if (frame || calm !== null || lost || !backend || document.visibilityState === 'hidden') return;
      if (!isCalm()) {
        frame = requestAnimationFrame(step);
        return;
      }
      calm = setTimeout(() => {
        calm = null;
        if (!frame && !lost && backend && document.visibilityState !== 'hidden')
          frame = requestAnimationFrame(step);
      }, CALM_PAUSE_MS);
    };
    const stop = () => {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      if (calm !== null) clearTimeout(calm);
      calm = null;
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') stop();
      else {
        last = -1;
        run();
      }
    };
    const onLost = (event: Event) => {
      event.preventDefault();
      lost = true;
      stop();
    };
    const onRestored = () => {
      const kind = backend?.kind as Backend;
      const gl = canvas.getContext(kind === 'webgl2' ? 'webgl2' : 'webgl') as WebGLRenderingContext | null;
      try {
        backend = gl ? createGlBackend(gl, kind === 'webgl2' ? 'webgl2' : 'webgl', pixelRatio) : null;
      } catch (err) {
        console.warn('[orb] could not rebuild after the context came back', err);
        backend = null;
      }
      lost = false;
      last = -1;
      run();
    };
    const offVoice = onVoiceActivity((activity) => {
      voiceTarget = activity;
    });
    canvas.addEventListener('webglcontextlost', onLost);
    canvas.addEventListener('webglcontextrestored', onRestored);
    document.addEventListener('visibilitychange', onVisibility);
    container.dataset.backend = backend?.kind ?? 'none';
    run();
    return () => {
      stop();
      offVoice();
      document.removeEventListener('visibilitychange', onVisibility);
      canvas.removeEventListener('webglcontextlost', onLost);
      canvas.removeEventListener('webglcontextrestored', onRestored);
      backend?.dispose();
      backend = null;
      canvas.remove();
    };
  }, [size, latest]);

  // Pointer: tilt, orbit drag and click ripple.
  useEffect(() => {
    const container = containerRef.current;
    if (!container || !interactive) return;
    let press: { x: number; y: number; yaw: number; pitch: number; dragging: boolean } | null = null;
    const clipOf = (event: PointerEvent | MouseEvent) => {
      const rect = container.getBoundingClientRect();
      return [
        ((event.clientX - rect.left) / rect.width) * 2 - 1,
        1 - ((event.clientY - rect.top) / rect.height) * 2,
      ];
    };
    const rippleAt = (viewPoint: [number, number, number]) => {
      const v = view.current;
      const m = transpose(viewRotation(v.yaw + v.tiltX, v.pitch + v.tiltY));
      v.ripplePoint = rotate(m, ...viewPoint);
      v.rippleAt = v.time;
    };
    const onMove = (event: PointerEvent) => {
      const [nx, ny] = clipOf(event);
      const v = view.current;
      v.touchedAt = performance.now();
      v.tiltX = 0.16 * Math.max(-1, Math.min(1, nx));
      v.tiltY = -0.13 * Math.max(-1, Math.min(1, ny));
      if (press && latest.current.orbitControls) {
        const dx = event.clientX - press.x;
        const dy = event.clientY - press.y;
        if (!press.dragging && Math.hypot(dx, dy) > DRAG_PX) press.dragging = true;
        if (press.dragging) {
          v.yaw = press.yaw + dx * ORBIT_RAD_PER_PX;
          v.pitch = Math.max(-Math.PI / 2, Math.min(Math.PI / 2, press.pitch + dy * ORBIT_RAD_PER_PX));
        }
      }
    };
    const onDown = (event: PointerEvent) => {
      if (event.button !== 0) return;
      view.current.touchedAt = performance.now();
      press = {
        x: event.clientX,
        y: event.clientY,
        yaw: view.current.yaw,
        pitch: view.current.pitch,
        dragging: false,
      };
    };
    const onUp = (event: PointerEvent) => {
      if (!press || event.button !== 0) return;
      const moved = Math.hypot(event.clientX - press.x, event.clientY - press.y);
      press = null;
      if (moved > DRAG_PX) return;
      const [cx, cy] = clipOf(event);
      rippleAt(pickSphere(cx, cy) ?? [0, 0, 1]);
      latest.current.onClick?.();
    };
    window.addEventListener('pointermove', onMove);
    container.addEventListener('pointerdown', onDown);
    window.addEventListener('pointerup', onUp);
    return () => {
      window.removeEventListener('pointermove', onMove);
      container.removeEventListener('pointerdown', onDown);
      window.removeEventListener('pointerup', onUp);
    };
  }, [interactive, latest]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    const v = view.current;
    v.ripplePoint = rotate(transpose(viewRotation(v.yaw + v.tiltX, v.pitch + v.tiltY)), 0, 0, 1);
    v.rippleAt = v.time;
    latest.current.onClick?.();
  };

  const label = translate(toneInfo(state.tone).label);
  return (
    <div className="orb3d-wrap" style={{ width: size }}>
      <div
        ref={containerRef}
        className="orb3d"
        style={{ width: size, height: size }}
        role="img"
        aria-label={label}
        tabIndex={interactive ? 0 : -1}
        onKeyDown={interactive ? onKeyDown : undefined}
        data-tone={state.tone}
      />
      {showLabel && (
        <div className="orb-tone-label" style={{ color: toneLabelColour(state.tone) }}>
          {label}
        </div>
      )}
    </div>
  );
}
