import { orbColors, type Rgb } from './palette';

// What the 3D orb draws, independent of the back-end that draws it: the mode's
// parameters, the sphere mesh, the rings and the orbiting points.

export interface ModeParams {
  pulse: number;
  particles: number;
  glowRadius: number;
  turbulence: number;
}

export const MODE_PARAMS: Record<string, ModeParams> = {
  idle: { pulse: 0.4, particles: 20, glowRadius: 1.0, turbulence: 0.1 },
  thinking: { pulse: 1.2, particles: 40, glowRadius: 1.3, turbulence: 0.4 },
  speaking: { pulse: 0.8, particles: 30, glowRadius: 1.1, turbulence: 0.2 },
  listening: { pulse: 0.3, particles: 15, glowRadius: 0.9, turbulence: 0.05 },
  dreaming: { pulse: 0.2, particles: 50, glowRadius: 1.5, turbulence: 0.6 },
  deep_focus: { pulse: 1.5, particles: 10, glowRadius: 0.8, turbulence: 0.02 },
};

export function modeParams(mode: string): ModeParams {
  return Object.prototype.hasOwnProperty.call(MODE_PARAMS, mode) ? MODE_PARAMS[mode] : MODE_PARAMS.idle;
}

export const CAMERA_DISTANCE = 4.8;
export const PROJECTION = 2.65;
export const RING_RADII = [1.25, 1.43] as const;
const MAX_AGENTS = 6;
const RING_SEGMENTS = 96;

export const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);
export const clampAgents = (n: number) =>
  Number.isFinite(n) ? Math.min(MAX_AGENTS, Math.max(0, Math.round(n))) : 0;

/** Unit icosahedron subdivided `levels` times, vertices on the sphere. */
export function icosphere(levels: number): { positions: Float32Array; indices: Uint16Array } {
  const t = (1 + Math.sqrt(5)) / 2;
  const verts: number[][] = [
    [-1, t, 0],
    [1, t, 0],
    [-1, -t, 0],
    [1, -t, 0],
    [0, -1, t],
    [0, 1, t],
    [0, -1, -t],
    [0, 1, -t],
    [t, 0, -1],
    [t, 0, 1],
    [-t, 0, -1],
    [-t, 0, 1],
  ].map(normalise);
  let faces = [
    [0, 11, 5],
    [0, 5, 1],
    [0, 1, 7],
    [0, 7, 10],
    [0, 10, 11],
    [1, 5, 9],
    [5, 11, 4],
    [11, 10, 2],
    [10, 7, 6],
    [7, 1, 8],
    [3, 9, 4],
    [3, 4, 2],
    [3, 2, 6],
    [3, 6, 8],
    [3, 8, 9],
    [4, 9, 5],
    [2, 4, 11],
    [6, 2, 10],
    [8, 6, 7],
    [9, 8, 1],
  ];
  for (let level = 0; level < levels; level++) {
    const cache = new Map<string, number>();
    const mid = (a: number, b: number) => {
      const key = a < b ? `${a}_${b}` : `${b}_${a}`;
      let index = cache.get(key);
      if (index === undefined) {
        const [p, q] = [verts[a], verts[b]];
        index = verts.push(normalise([(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2])) - 1;
        cache.set(key, index);
      }
      return index;
    };
    faces = faces.flatMap(([a, b, c]) => {
      const ab = mid(a, b);
      const bc = mid(b, c);
      const ca = mid(c, a);
      return [
        [a, ab, ca],
        [b, bc, ab],
        [c, ca, bc],
        [ab, bc, ca],
      ];
    });
  }
  return { positions: new Float32Array(verts.flat()), indices: new Uint16Array(faces.flat()) };
}

function normalise([x, y, z]: number[]): number[] {
  const l = Math.hypot(x, y, z);
  return [x / l, y / l, z / l];
}

export type Mat3 = [number, number, number, number, number, number, number, number, number];

/** Rotation by yaw (around y) then pitch (around x), row-major. */
export function viewRotation(yaw: number, pitch: number): Mat3 {
  const cy = Math.cos(yaw),
    sy = Math.sin(yaw),
    cp = Math.cos(pitch),
    sp = Math.sin(pitch);
  return [cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy];
}

export function rotate(m: Mat3, x: number, y: number, z: number): [number, number, number] {
  return [m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z];
}

/** Inverse of a rotation: its transpose. */
export function transpose(m: Mat3): Mat3 {
  return [m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]];
}

/** Perspective projection to clip units (−1..1 across the square canvas). */
export function project(x: number, y: number, z: number): [number, number] {
  const w = CAMERA_DISTANCE - z;
  return [(x * PROJECTION) / w, (y * PROJECTION) / w];
}

/** The point of the unit sphere under a clip-space position, in view space (front side), or null. */
export function pickSphere(cx: number, cy: number): [number, number, number] | null {
  const dir = normalise([cx / PROJECTION, cy / PROJECTION, -1]);
  const o = [0, 0, CAMERA_DISTANCE];
  const b = o[0] * dir[0] + o[1] * dir[1] + o[2] * dir[2];
  const c = CAMERA_DISTANCE * CAMERA_DISTANCE - 1;
  const disc = b * b - c;
  if (disc < 0) return null;
  const t = -b - Math.sqrt(disc);
  return [o[0] + t * dir[0], o[1] + t * dir[1], o[2] + t * dir[2]];
}

interface Orbit {
  radius: number;
  tilt: number;
  node: number;
  phase: number;
  speed: number;
  size: number;
}

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

const random = seeded(20240611);
/** Fixed pseudo-random orbits, the same on every run. */
export const ORBITS: readonly Orbit[] = Array.from({ length: 50 }, () => ({
  radius: 1.15 + random() * 0.75,
  tilt: (random() - 0.5) * 2.2,
  node: random() * Math.PI * 2,
  phase: random() * Math.PI * 2,
  speed: (0.25 + random() * 0.6) * (random() < 0.5 ? -1 : 1),
  size: 1.5 + random() * 2,
}));

const SATELLITE_COLOURS: Rgb[] = [
  [244, 114, 182],
  [96, 165, 250],
  [52, 211, 153],
  [251, 191, 36],
  [167, 139, 250],
  [248, 113, 113],
];

export interface ScenePoint {
  x: number;
  y: number;
  z: number;
  size: number;
  colour: Rgb;
  alpha: number;
}

export interface SceneInput {
  tone: string;
  mode: string;
  energy: number;
  arousal: number;
  growth: number;
  trust: number;
  toolActive: boolean;
  agentCount: number;
}

function orbitPoint(o: Orbit, angle: number): [number, number, number] {
  const x0 = Math.cos(angle) * o.radius;
  const z0 = Math.sin(angle) * o.radius;
  const y1 = -z0 * Math.sin(o.tilt);
  const z1 = z0 * Math.cos(o.tilt);
  const cn = Math.cos(o.node),
    sn = Math.sin(o.node);
  return [x0 * cn + z1 * sn, y1, -x0 * sn + z1 * cn];
}

/** Orbiting particles and agent satellites at particle time `pt`, in model space. */
export function scenePoints(input: SceneInput, pt: number): ScenePoint[] {
  const { core } = orbColors(input.tone);
  const params = modeParams(input.mode);
  const out: ScenePoint[] = [];
  for (let i = 0; i < params.particles; i++) {
    const o = ORBITS[i];
    const [x, y, z] = orbitPoint(o, o.phase + o.speed * pt);
    out.push({ x, y, z, size: o.size, colour: core, alpha: 0.55 + 0.35 * Math.sin(pt * 2 + i) ** 2 });
  }
  const agents = clampAgents(input.agentCount);
  for (let i = 0; i < agents; i++) {
    const o: Orbit = {
      radius: 1.62,
      tilt: 0.5 + i * 0.35,
      node: (i / agents) * Math.PI * 2,
      phase: 0,
      speed: 0.9,
      size: 6,
    };
    const [x, y, z] = orbitPoint(o, (i / Math.max(1, agents)) * Math.PI * 2 + pt * o.speed);
    out.push({ x, y, z, size: o.size, colour: SATELLITE_COLOURS[i], alpha: 1 });
  }
  return out;
}

export interface RingLine {
  points: Array<[number, number, number, number]>;
  colour: Rgb;
}

const RING_TILTS: Array<[number, number]> = [
  [1.15, 0.35],
  [1.95, -0.45],
];

/** The two rings as closed polylines in model space, each point with its alpha. */
export function sceneRings(input: SceneInput, t: number, pt: number): RingLine[] {
  const { core, rim } = orbColors(input.tone);
  return RING_RADII.map((radius, i) => {
    const strength = input.toolActive
      ? 0.68 + 0.27 * Math.sin(8 * t + i)
      : (i === 0 ? clamp01(input.growth) : clamp01(input.trust)) * 0.8;
    const spin = (input.toolActive ? 2.6 : 0.23) * pt * (i === 0 ? 1 : -1);
    const [tiltX, tiltZ] = RING_TILTS[i];
    const cx = Math.cos(tiltX),
      sx = Math.sin(tiltX),
      cz = Math.cos(tiltZ),
      sz = Math.sin(tiltZ);
    const points: RingLine['points'] = [];
    for (let k = 0; k <= RING_SEGMENTS; k++) {
      const a = (k / RING_SEGMENTS) * Math.PI * 2;
      const x0 = Math.cos(a + spin) * radius;
      const y0 = Math.sin(a + spin) * radius;
      // tilt around x, then around z
      const y1 = y0 * cx;
      const z1 = y0 * sx;
      const x2 = x0 * cz - y1 * sz;
      const y2 = x0 * sz + y1 * cz;
      const dash = 0.45 + 0.55 * Math.cos(3 * a) ** 2;
      points.push([x2, y2, z1, strength * dash]);
    }
    return { points, colour: i === 0 ? core : rim };
  });
}

/** Relative glow size (of the canvas half-width) and alpha. */
export function glowOf(
  mode: string,
  energy: number,
  voice: number,
  t: number,
): { size: number; alpha: number } {
  const { glowRadius, pulse } = modeParams(mode);
  return {
    size: 0.72 + 0.1 * glowRadius + 0.05 * energy + 0.025 * Math.sin(2 * t * pulse) + 0.14 * voice,
    alpha: 0.16 + 0.22 * energy,
  };
}

/** Eases the shown voice level toward the published one: fast up, slow down. */
export function easeVoice(shown: number, target: number, dt: number): number {
  const rate = target > shown ? 28 : 6;
  return shown + (target - shown) * (1 - Math.exp(-rate * dt));
}
