import { afterEach, describe, expect, it } from 'vitest';
import { BUILTIN_THEMES, validatePetTheme } from './petThemes';
import { usePetThemeStore, storedPetThemes } from './petThemeStore';

const good = () =>
  JSON.parse(
    JSON.stringify({ ...BUILTIN_THEMES[2], id: 'my-cat', name: 'Mine', nameKey: undefined }),
  ) as Record<string, unknown>;

afterEach(() => {
  usePetThemeStore.setState({ activeThemeId: 'builtin-spirit', installedThemes: [] });
});

describe('validatePetTheme', () => {
  it('accepts every built-in theme and a copy of one', () => {
    for (const theme of BUILTIN_THEMES) expect(validatePetTheme(theme)).not.toBeNull();
    expect(validatePetTheme(good())?.id).toBe('my-cat');
  });

  it.each<[string, (t: Record<string, unknown>) => void]>([
    ['a body path with markup', (t) => ((t.body as Record<string, unknown>).path = 'M0,0 L1,1"/><script>')],
    [
      'a body path that is too long',
      (t) => ((t.body as Record<string, unknown>).path = 'M0,0 ' + 'L1,1 '.repeat(1000)),
    ],
    [
      'a mouth path with a url',
      (t) => ((t.expressions as Record<string, unknown>).happy = { mouth: 'url(#x)' }),
    ],
    ['an infinite eye radius', (t) => ((t.eyes as Record<string, unknown>).radius = Infinity)],
    ['a text eye position', (t) => ((t.eyes as Record<string, unknown>).left = { x: '1', y: 2 })],
    ['a zero-width view box', (t) => ((t.body as Record<string, unknown>).viewBox = [0, 0, 0, 100])],
    [
      'a fixed colour that is not #rrggbb',
      (t) => Object.assign(t, { colorMode: 'fixed', fixedColor: 'red;x' }),
    ],
    ['an unknown renderer', (t) => (t.renderer = 'webgpu')],
    ['no expressions', (t) => (t.expressions = {})],
    ['two headphone paths', (t) => (t.accessories = { headphones: ['M0,0', 'M1,1'] })],
    ['no id', (t) => delete t.id],
  ])('refuses %s', (_name, spoil) => {
    const theme = good();
    spoil(theme);
    expect(validatePetTheme(theme)).toBeNull();
  });

  it('keeps only the known fields', () => {
    const theme = { ...good(), onload: 'alert(1)', colorMode: 'fixed', fixedColor: '#a1b2c3' };
    const checked = validatePetTheme(theme) as unknown as Record<string, unknown>;
    expect(checked.onload).toBeUndefined();
    expect(checked.fixedColor).toBe('#a1b2c3');
  });
});

describe('usePetThemeStore', () => {
  const store = () => usePetThemeStore.getState();

  it('installs a valid theme, refuses a bad or built-in one, and falls back when the active one goes', () => {
    expect(store().installTheme(good())).toBe(true);
    expect(store().installTheme({ ...good(), id: 'builtin-cat' })).toBe(false);
    expect(store().installTheme({ ...good(), id: 'bad', eyes: null })).toBe(false);
    store().setActiveTheme('my-cat');
    expect(store().getActiveTheme().name).toBe('Mine');
    expect(JSON.parse(localStorage.getItem('pet-theme') ?? '{}').state.activeThemeId).toBe('my-cat');
    store().uninstallTheme('my-cat');
    expect(store().activeThemeId).toBe('builtin-spirit');
  });

  it('shows the 3D orb for an unknown id', () => {
    store().setActiveTheme('gone');
    expect(store().getActiveTheme().id).toBe('builtin-orb-3d');
  });

  it('drops a stored theme that is not valid, so the window falls back to a built-in', () => {
    const bad = { ...good(), body: { path: '<svg onload=x>', viewBox: [0, 0, 10, 10] } };
    expect(storedPetThemes({ activeThemeId: 'my-cat', installedThemes: [bad] })).toEqual({
      activeThemeId: 'my-cat',
      installedThemes: [],
    });
  });

  it('follows a change that another window wrote to storage', async () => {
    const stored = { state: { activeThemeId: 'builtin-cloud', installedThemes: [] }, version: 1 };
    localStorage.setItem('pet-theme', JSON.stringify(stored));
    window.dispatchEvent(new StorageEvent('storage', { key: 'pet-theme' }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store().getActiveTheme().id).toBe('builtin-cloud');
  });
});
