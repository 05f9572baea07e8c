import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { consciousnessApi, type ConsciousnessDashboard } from '../../api/consciousness';
import { translate } from '../../i18n';
import { resetUserScopedState } from '../../api/userScopedState';
import { useToastStore } from '../../stores/toastStore';

// Counts the renders of three cards; the dashboard wraps them itself.
const renders = { growth: 0, perception: 0, monologue: 0 };
vi.mock('./DashboardCards', async (importOriginal) => {
  const real = await importOriginal<typeof import('./DashboardCards')>();
  return {
    ...real,
    GrowthCard: (props: Parameters<typeof real.GrowthCard>[0]) => {
      renders.growth += 1;
      return real.GrowthCard(props);
    },
    PerceptionCard: (props: Parameters<typeof real.PerceptionCard>[0]) => {
      renders.perception += 1;
      return real.PerceptionCard(props);
    },
    MonologueCard: (props: Parameters<typeof real.MonologueCard>[0]) => {
      renders.monologue += 1;
      return real.MonologueCard(props);
    },
  };
});

const { BirthCeremony } = await import('./BirthCeremony');
const { Dashboard } = await import('./Dashboard');
const { useConsciousnessCardsStore, resetConsciousnessCards } = await import('./store');

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  resetConsciousnessCards();
  useToastStore.setState({ items: [], overflow: 0 });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the birth ceremony', () => {
  it('rises by 8 every 400 ms up to 90, then completes 800 ms after the reply', async () => {
    vi.useFakeTimers();
    const reply = deferred<{ status: string; entity_id: string; stages_completed: string[] }>();
    const birth = vi.spyOn(consciousnessApi, 'triggerBirth').mockReturnValue(reply.promise);
    const onStart = vi.fn();
    render(<BirthCeremony onStart={onStart} onComplete={() => undefined} />);
    const name = screen.getByTestId('birth-name');
    fireEvent.change(name, { target: { value: '  Ada ' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(birth).toHaveBeenCalledWith('Ada', undefined);
    expect(onStart).toHaveBeenCalledOnce();
    const progress = () => Number(screen.getByTestId('birth-progress').dataset.progress);
    expect(progress()).toBe(0);
    act(() => vi.advanceTimersByTime(400));
    expect(progress()).toBe(8);
    act(() => vi.advanceTimersByTime(400 * 30));
    expect(progress()).toBe(90);

    await act(async () =>
      reply.resolve({ status: 'awakened', entity_id: 'e1', stages_completed: ['first_thought', 'odd'] }),
    );
    expect(progress()).toBe(100);
    expect(screen.getByTestId('birth-ceremony').dataset.phase).toBe('awakening');
    act(() => vi.advanceTimersByTime(799));
    expect(screen.getByTestId('birth-ceremony').dataset.phase).toBe('awakening');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId('birth-ceremony').dataset.phase).toBe('complete');
    expect(screen.getAllByRole('listitem').map((li) => li.textContent?.startsWith('✓'))).toEqual([
      true,
      true,
    ]);
    expect(screen.getByText('Entity: e1')).toBeTruthy();
  });

  it('completes at once for an entity that already exists, and a failure returns to the name', async () => {
    const birth = vi
      .spyOn(consciousnessApi, 'triggerBirth')
      .mockRejectedValueOnce(new Error('backend down'))
      .mockResolvedValueOnce({ status: 'already_awakened' });
    render(<BirthCeremony onComplete={() => undefined} />);
    const name = screen.getByTestId('birth-name');
    fireEvent.change(name, { target: { value: 'Ada' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    await act(async () => fireEvent.click(screen.getByTestId('birth-confirm')));
    expect(screen.getByRole('alert').textContent).toContain('backend down');
    fireEvent.click(screen.getByRole('alert').querySelector('button')!);
    expect(screen.getByTestId('birth-ceremony').dataset.phase).toBe('input');
    expect((screen.getByTestId('birth-name') as HTMLInputElement).value).toBe('Ada');
    fireEvent.keyDown(screen.getByTestId('birth-name'), { key: 'Enter' });
    await act(async () => fireEvent.click(screen.getByTestId('birth-confirm')));
    expect(birth).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('birth-ceremony').dataset.phase).toBe('complete');
  });
});

describe('the dashboard', () => {
  const snapshot = (cpu: number): ConsciousnessDashboard => ({
    identity: { is_born: true, name: 'Zorvi', master: 'Ada', age_days: 2 },
    consciousness: { inner_monologue: [{ timestamp: '2026-01-01T10:00:00Z', content: 'hello' }] },
    growth: { level: 2, current_stage: 'growing', scores: { capability: 0.4 } },
    perception: { touch: { monitoring: true, cpu_percent: cpu } },
  });

  it('re-renders only the cards whose slice of a new snapshot changed', () => {
    const view = render(<Dashboard data={snapshot(10)} onRefresh={() => undefined} />);
    const before = { ...renders };
    view.rerender(<Dashboard data={snapshot(10)} onRefresh={() => undefined} />);
    expect(renders).toEqual(before);
    view.rerender(<Dashboard data={snapshot(55)} onRefresh={() => undefined} />);
    expect(renders).toEqual({ ...before, perception: before.perception + 1 });
    expect(screen.getByTestId('energy').textContent).toContain('40%');
  });

  it('asks before deactivating a decision and says when it failed, keeping the row', async () => {
    vi.spyOn(consciousnessApi, 'getDecisions').mockResolvedValue([{ id: 7, decision_text: 'Run the tests' }]);
    const deactivate = vi
      .spyOn(consciousnessApi, 'deactivateDecision')
      .mockRejectedValue(new Error('refused'));
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<Dashboard data={snapshot(10)} onRefresh={() => undefined} />);
    const button = await screen.findByRole('button', { name: translate('deactivate') });
    fireEvent.click(button);
    expect(confirm).toHaveBeenCalledOnce();
    expect(deactivate).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(button));
    expect(deactivate).toHaveBeenCalledWith('7');
    expect(useToastStore.getState().items.map((t) => [t.message, t.type])).toEqual([['refused', 'error']]);
    expect(screen.getAllByTestId('decision-row')).toHaveLength(1);
  });
});

describe('the cards store', () => {
  it('keeps only the latest answer of a kind and drops answers from before a user reset', async () => {
    const first = deferred<unknown[]>();
    const second = deferred<unknown[]>();
    vi.spyOn(consciousnessApi, 'getDecisions')
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    const store = useConsciousnessCardsStore.getState();
    const a = store.loadDecisions();
    const b = store.loadDecisions();
    second.resolve([{ id: 2 }]);
    await b;
    first.resolve([{ id: 1 }]);
    await a;
    expect(useConsciousnessCardsStore.getState().decisions).toEqual([{ id: 2 }]);

    const late = deferred<unknown[]>();
    vi.spyOn(consciousnessApi, 'getWisdom').mockReturnValueOnce(late.promise);
    const loading = useConsciousnessCardsStore.getState().loadWisdom();
    await resetUserScopedState();
    late.resolve([{ wisdom: 'from the previous user' }]);
    await loading;
    expect(useConsciousnessCardsStore.getState().wisdom).toEqual([]);
  });
});
