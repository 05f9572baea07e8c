import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { Orb3D } from './Orb3D';
import { createGlBackend } from './orbRenderer';

// The 3D orb gives back what it takes from the GPU when it goes, and its
// context with it: a page that mounts it again and again holds no old contexts.

interface FakeGl {
  gl: WebGLRenderingContext;
  /** Objects created and not deleted, by kind. */
  alive: () => Record<string, number>;
  lost: () => boolean;
}

function fakeGl(failLink = false): FakeGl {
  const live = new Set<{ kind: string }>();
  let lost = false;
  const target = {
    isContextLost: () => lost,
    getShaderParameter: () => true,
    getProgramParameter: () => !failLink,
    getProgramInfoLog: () => 'link failed',
    getAttribLocation: () => 0,
    getUniformLocation: () => ({}),
    getExtension: (name: string) =>
      name === 'WEBGL_lose_context'
        ? {
            loseContext: () => {
              lost = true;
            },
          }
        : null,
  } as Record<string, unknown>;
  const gl = new Proxy(target, {
    get(object, key: string) {
      if (key in object) return object[key];
      if (/^[A-Z_0-9]+$/.test(key)) return 1;
      if (key.startsWith('create')) {
        return () => {
          const made = { kind: key.slice('create'.length) };
          live.add(made);
          return made;
        };
      }
      if (key.startsWith('delete')) return (made: { kind: string } | null) => made && live.delete(made);
      return () => null;
    },
  }) as unknown as WebGLRenderingContext;
  return {
    gl,
    alive: () => {
      const counts: Record<string, number> = {};
      for (const made of live) counts[made.kind] = (counts[made.kind] ?? 0) + 1;
      return counts;
    },
    lost: () => lost,
  };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the 3D orb on the GPU', () => {
  it('deletes every shader, program and buffer on dispose and gives its context back', () => {
    const fake = fakeGl();
    const backend = createGlBackend(fake.gl, 'webgl2', 1);
    // Shaders are no longer needed once their program is linked.
    expect(fake.alive()).toEqual({ Program: 3, Buffer: 4 });
    backend.dispose();
    expect(fake.alive()).toEqual({});
    expect(fake.lost()).toBe(true);
  });

  it('leaves nothing behind when a program does not link', () => {
    const fake = fakeGl(true);
    expect(() => createGlBackend(fake.gl, 'webgl', 1)).toThrow('link failed');
    expect(fake.alive()).toEqual({});
  });

  it('twenty mounts hold no context after they are gone', () => {
    const fakes: FakeGl[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) => {
      if (kind !== 'webgl2') return null;
      const fake = fakeGl();
      fakes.push(fake);
      return fake.gl;
    }) as unknown as HTMLCanvasElement['getContext']);
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => undefined);
    const state = { tone: 'neutral', mode: 'idle', valence: 0, arousal: 0.3, energy: 0.5 };
    for (let i = 0; i < 20; i += 1) {
      const view = render(<Orb3D state={state} size={140} />);
      view.unmount();
    }
    expect(fakes).toHaveLength(20);
    expect(fakes.filter((f) => !f.lost())).toHaveLength(0);
    expect(fakes.map((f) => f.alive()).filter((a) => Object.keys(a).length > 0)).toEqual([]);
  });
});
