import { describe, expect, it, vi } from 'vitest';
import { resetChatSettings, useChatSettings } from '../stores/chatSettingsStore';
import { useModelsStore } from '../stores/modelsStore';
import { useTabStore } from '../stores/tabStore';
import { registerUserScopedStore, resetUserScopedState } from './userScopedState';

describe('resetUserScopedState', () => {
  it('empties every user-scoped store, even when one of them fails, and removes the keys again', async () => {
    sessionStorage.setItem('chat_draft', 'draft');
    localStorage.setItem('workstation-layout', '{}');
    useModelsStore.setState({ models: [{ name: 'm' }] });
    useTabStore.getState().openTab('c1');
    useChatSettings.getState().setActiveMode('programming');
    const later = vi.fn(() => localStorage.setItem('workstation-tabs', 'written meanwhile'));
    registerUserScopedStore('later', later);
    registerUserScopedStore('broken', () => Promise.reject(new Error('cannot reset')));
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);

    await resetUserScopedState();

    expect(later).toHaveBeenCalledOnce();
    expect(consoleError).toHaveBeenCalledOnce();
    expect(useModelsStore.getState().models).toEqual([]);
    expect(useTabStore.getState().openTabs).toEqual([]);
    expect(useChatSettings.getState().activeMode).toBe('general');
    expect(sessionStorage.getItem('chat_draft')).toBeNull();
    expect(localStorage.getItem('workstation-layout')).toBeNull();
    expect(localStorage.getItem('workstation-tabs')).toBeNull();
    consoleError.mockRestore();
    resetChatSettings();
  });

  it('leaves a persisted store that was not loaded yet empty for the next user', async () => {
    vi.resetModules();
    const session = await import('./userScopedState');
    localStorage.setItem(
      'chat-settings',
      JSON.stringify({ state: { activeMode: 'programming', approvalMode: 'auto-all' }, version: 1 }),
    );

    await session.resetUserScopedState();
    const { useChatSettings: fresh } = await import('../stores/chatSettingsStore');

    expect(fresh.getState()).toMatchObject({ activeMode: 'general', approvalMode: 'confirm' });
  });
});
