import { bridge } from '../../test/desktop';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { activateRuntimeClient } from '../../chat/chatRealtime';
import { useVoiceInput } from '../../voice/voiceInputStore';
import { QuickActionApp } from './QuickActionApp';

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers.set('get_backend_port', () => 1);
  bridge.answers.set('shell:window_hide', () => null);
  bridge.answers.set('shell:emit_event', () => null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const commands = () => bridge.calls.map((c) => c.command);

describe('quick-action panel in the desktop shell', () => {
  it('takes the port from the host, focuses the field and toggles recording on toggle-voice-mode', async () => {
    const toggle = vi.fn();
    useVoiceInput.setState({ toggle });
    render(<QuickActionApp />);
    await act(async () => undefined);
    expect(commands()).toContain('get_backend_port');
    expect(document.activeElement).toBe(screen.getByTestId('qa-input'));
    act(() => bridge.emit('toggle-voice-mode', null));
    act(() => bridge.emit('toggle-voice-mode', null));
    expect(toggle).toHaveBeenCalledTimes(2);
  });

  it('asks the main window for a screenshot analysis through a host event', async () => {
    render(<QuickActionApp />);
    await act(async () => fireEvent.click(screen.getByTestId('qa-screenshot')));
    expect(bridge.calls.find((c) => c.command === 'shell:emit_event')?.args).toEqual({
      event: 'screenshot-analyze',
      payload: null,
    });
  });

  it('Escape cancels voice input and hides the window; losing focus only cancels', async () => {
    const cancel = vi.fn();
    useVoiceInput.setState({ cancel });
    render(<QuickActionApp />);
    await act(async () => fireEvent(window, new Event('blur')));
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(commands()).not.toContain('shell:window_hide');
    await act(async () => fireEvent.keyDown(window, { key: 'Escape' }));
    expect(cancel).toHaveBeenCalledTimes(2);
    expect(commands()).toContain('shell:window_hide');
  });

  it('activates the chat protocol for its window while it is shown', async () => {
    render(<QuickActionApp />);
    await act(async () => undefined);
    expect(() => activateRuntimeClient()).toThrow();
    cleanup();
    const again = activateRuntimeClient();
    again();
  });

  it('puts recognised text into the field', async () => {
    render(<QuickActionApp />);
    act(() => useVoiceInput.setState({ result: { id: 1, text: 'hello world' } }));
    expect((screen.getByTestId('qa-input') as HTMLInputElement).value).toBe('hello world');
  });
});
