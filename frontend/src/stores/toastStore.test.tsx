import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toaster } from '../components/Toaster';
import { showToast, useToastStore } from './toastStore';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ items: [], overflow: 0 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('toasts', () => {
  it('closes an item after its duration; zero keeps it', () => {
    showToast('short', 'success', 1000);
    showToast('sticky', 'error', 0);
    expect(useToastStore.getState().items.map((t) => t.message)).toEqual(['short', 'sticky']);
    act(() => vi.advanceTimersByTime(1000));
    expect(useToastStore.getState().items.map((t) => t.message)).toEqual(['sticky']);
    act(() => vi.advanceTimersByTime(60_000));
    expect(useToastStore.getState().items).toHaveLength(1);
  });

  it('shows the six newest with a +N line for those pushed out', () => {
    render(<Toaster />);
    act(() => {
      for (let i = 1; i <= 8; i++) showToast(`t${i}`);
    });
    expect(screen.getAllByTestId('toast').map((el) => el.textContent?.replace('×', ''))).toEqual([
      't3',
      't4',
      't5',
      't6',
      't7',
      't8',
    ]);
    expect(screen.getByText('+2 則通知')).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryAllByTestId('toast')).toHaveLength(0);
    expect(useToastStore.getState().overflow).toBe(0);
  });

  it('runs an action and closes the item', () => {
    const onClick = vi.fn();
    render(<Toaster />);
    act(() => {
      showToast('saved', 'info', 0, { label: 'Undo', onClick });
    });
    fireEvent.click(screen.getByText('Undo'));
    expect(onClick).toHaveBeenCalledOnce();
    expect(screen.queryAllByTestId('toast')).toHaveLength(0);
  });

  it('gives each item an id of milliseconds, a dash and three characters', () => {
    const id = showToast('x');
    expect(id).toMatch(/^\d+-[0-9a-z]{3}$/);
  });
});
