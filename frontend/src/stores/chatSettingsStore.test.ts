import { beforeEach, describe, expect, it, vi } from 'vitest';
import { migrateChatSettings, resetChatSettings, useChatSettings } from './chatSettingsStore';

function stored(): unknown {
  return JSON.parse(localStorage.getItem('chat-settings') ?? 'null');
}

beforeEach(() => resetChatSettings());

describe('chat settings', () => {
  it.each([
    [
      { activeMode: 'code', thinkingMode: 'deep' },
      { activeMode: 'programming', thinkingMode: 'deep' },
    ],
    [
      { activeMode: 'weird', thinkingMode: 'creative' },
      { activeMode: 'general', thinkingMode: 'balanced' },
    ],
    [
      { activeMode: 'general', thinkingIntensity: 5 },
      { activeMode: 'general', thinkingMode: 'balanced', thinkingIntensity: 5 },
    ],
    [null, { activeMode: 'general', thinkingMode: 'balanced' }],
  ])('migrates %j to %j', (from, to) => {
    expect(migrateChatSettings(from)).toEqual(to);
  });

  it('loads a version 0 entry with activeMode code as programming and writes the migrated entry back', async () => {
    localStorage.setItem(
      'chat-settings',
      JSON.stringify({
        state: { activeMode: 'code', thinkingIntensity: 4, approvalMode: 'auto-safe' },
        version: 0,
      }),
    );
    await useChatSettings.persist.rehydrate();
    const state = useChatSettings.getState();
    expect(state.activeMode).toBe('programming');
    expect(state.thinkingIntensity).toBe(4);
    expect(state.approvalMode).toBe('auto-safe');
    expect(stored()).toEqual({
      state: {
        thinkingMode: 'balanced',
        thinkingIntensity: 4,
        approvalMode: 'auto-safe',
        activeMode: 'programming',
      },
      version: 1,
    });
  });

  it('keeps the initial state when the entry is unreadable', async () => {
    localStorage.setItem('chat-settings', '{not json');
    await useChatSettings.persist.rehydrate();
    expect(useChatSettings.getState().activeMode).toBe('general');
    expect(useChatSettings.getState().thinkingMode).toBe('balanced');
  });

  it('takes only well-formed stored values', async () => {
    localStorage.setItem(
      'chat-settings',
      JSON.stringify({
        state: {
          thinkingMode: 'dreamy',
          thinkingIntensity: 'lots',
          approvalMode: 5,
          activeMode: 'programming',
        },
        version: 1,
      }),
    );
    await useChatSettings.persist.rehydrate();
    expect(useChatSettings.getState()).toMatchObject({
      thinkingMode: 'balanced',
      thinkingIntensity: 3,
      approvalMode: 'confirm',
      activeMode: 'programming',
    });
  });

  it('persists only the four chosen fields and clamps the intensity', () => {
    useChatSettings.getState().setActiveMode('programming');
    useChatSettings.getState().setThinkingIntensity(9);
    expect(useChatSettings.getState().thinkingIntensity).toBe(5);
    expect(stored()).toEqual({
      state: {
        thinkingMode: 'balanced',
        thinkingIntensity: 5,
        approvalMode: 'confirm',
        activeMode: 'programming',
      },
      version: 1,
    });
  });

  it('keeps working when storage refuses to write', () => {
    const refuse = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(() => useChatSettings.getState().setActiveMode('programming')).not.toThrow();
      expect(() => useChatSettings.getState().setApprovalMode('auto-all')).not.toThrow();
    } finally {
      refuse.mockRestore();
    }
    expect(useChatSettings.getState().activeMode).toBe('programming');
    expect(useChatSettings.getState().approvalMode).toBe('auto-all');
  });
});
