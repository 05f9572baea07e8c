import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { resetUserScopedState } from '../api/userScopedState';
import { translate } from '../i18n';
import { useToastStore } from '../stores/toastStore';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { useChatStore } from './chatStore';
import { resetConversationsStore, useConversationsStore } from './conversationsStore';

let server: TestHttpServer;
const convs = () => useConversationsStore.getState();

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 404, {}));
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  resetConversationsStore();
  useChatStore.getState().clearMessages();
  await server.close();
});

describe('the conversation list', () => {
  it('encodes the search, turns ids into text and counts a failed shared list as empty', async () => {
    server.setHandler((req, res) => {
      if (req.path.startsWith('/api/conversations/shared')) return json(res, 500, {});
      json(res, 200, [{ id: 3, title: 'a&b', pinned: 1, updated_at: 'x', folder_id: 9, extra: true }]);
    });
    convs().setSearchQuery('  a&b ?  ');
    await convs().loadConversations();
    expect(server.requests.map((r) => r.path)).toContain('/api/conversations?search=a%26b%20%3F&limit=200');
    expect(convs().conversations).toEqual([
      { id: '3', title: 'a&b', pinned: true, updated_at: 'x', folder_id: '9', extra: true },
    ]);
    expect(convs().sharedConversations).toEqual([]);
    expect(convs().isLoading).toBe(false);
  });

  it('while searching, shows only shared conversations whose title matches', async () => {
    server.setHandler((req, res) => {
      if (req.path.startsWith('/api/conversations/shared')) {
        return json(res, 200, [
          { id: 1, title: 'Banana bread' },
          { id: 2, title: 'Apple pie' },
        ]);
      }
      json(res, 200, []);
    });
    convs().setSearchQuery('APPLE');
    await convs().loadConversations();
    expect(convs().sharedConversations.map((c) => c.title)).toEqual(['Apple pie']);
    convs().setSearchQuery('');
    await convs().loadConversations();
    expect(convs().sharedConversations).toHaveLength(2);
  });

  it('sharing says so', async () => {
    server.setHandler((_req, res) => json(res, 200, []));
    expect(await convs().shareConversation('3')).toBe(true);
    expect(server.hits('/api/conversations/3/share')[0].method).toBe('POST');
    expect(useToastStore.getState().items.map((t) => [t.message, t.type])).toContainEqual([
      translate('conversationShared'),
      'success',
    ]);
  });

  it('drops an answer overtaken by a newer load', async () => {
    const pending: Array<() => void> = [];
    server.setHandler((req, res) => {
      if (req.path.includes('shared')) return json(res, 200, []);
      const n = pending.length;
      pending.push(() => json(res, 200, [{ id: n, title: `load ${n}` }]));
    });
    const first = convs().loadConversations();
    await waitUntil(() => pending.length === 1);
    const second = convs().loadConversations();
    await waitUntil(() => pending.length === 2);
    pending[1]();
    await second;
    pending[0]();
    await first;
    expect(convs().conversations.map((c) => c.title)).toEqual(['load 1']);
  });

  it('a failed move to a folder puts back only that item', async () => {
    useConversationsStore.setState({
      conversations: [
        { id: '1', title: 'one', pinned: false, updated_at: '', folder_id: null },
        { id: '2', title: 'two', pinned: false, updated_at: '', folder_id: null },
      ],
    });
    let fail: () => void = () => {};
    server.setHandler((req, res) => {
      if (req.path === '/api/conversations/1/folder') fail = () => json(res, 500, { message: 'nope' });
      else if (req.path === '/api/conversations/2/folder') json(res, 200, {});
      else json(res, 200, {});
    });
    const move1 = convs().moveToFolder('1', '7');
    await waitUntil(() => server.hits('/api/conversations/1/folder').length === 1);
    expect(JSON.parse(server.hits('/api/conversations/1/folder')[0].body)).toEqual({ folder_id: 7 });
    expect(await convs().moveToFolder('2', '8')).toBe(true);
    fail();
    expect(await move1).toBe(false);
    expect(convs().conversations.map((c) => [c.id, c.folder_id])).toEqual([
      ['1', null],
      ['2', '8'],
    ]);
  });

  it('a failed move does not undo a later move of the same item', async () => {
    useConversationsStore.setState({
      conversations: [{ id: '1', title: 'one', pinned: false, updated_at: '', folder_id: null }],
    });
    let fail: () => void = () => {};
    server.setHandler((req, res) => {
      if (req.path === '/api/conversations/1/folder' && req.body.includes('7'))
        fail = () => json(res, 500, { message: 'nope' });
      else json(res, 200, {});
    });
    const move1 = convs().moveToFolder('1', '7');
    await waitUntil(() => server.hits('/api/conversations/1/folder').length === 1);
    expect(await convs().moveToFolder('1', '8')).toBe(true);
    fail();
    expect(await move1).toBe(false);
    expect(convs().conversations[0].folder_id).toBe('8');
  });

  it('a failed delete answers false and keeps the conversation open', async () => {
    server.setHandler((_req, res) => json(res, 500, { message: 'disk full' }));
    convs().selectConversation('4');
    expect(await convs().deleteConversation('4')).toBe(false);
    expect(convs().currentConvId).toBe('4');
    expect(useToastStore.getState().items.map((t) => t.message)).toContain('disk full');
  });

  it('a conversation created for the previous user is not opened for the next', async () => {
    let answer: () => void = () => {};
    server.setHandler((req, res) => {
      if (req.method === 'POST') answer = () => json(res, 201, { id: 77 });
      else json(res, 200, []);
    });
    const creating = convs().createConversation();
    await waitUntil(() => server.hits('/api/conversations').some((r) => r.method === 'POST'));
    await resetUserScopedState();
    answer();
    expect(await creating).toBeNull();
    expect(convs().currentConvId).toBeNull();
  });

  it('deleting the current conversation leaves none current; select clears the chat', async () => {
    server.setHandler((_req, res) => json(res, 200, []));
    useChatStore.setState({ messages: [{ id: 'm', role: 'user', content: 'x', created_at: '' }] });
    convs().selectConversation('4');
    expect(useChatStore.getState().messages).toEqual([]);
    expect(await convs().deleteConversation('4')).toBe(true);
    expect(convs().currentConvId).toBeNull();
    expect(server.hits('/api/conversations/4')[0].method).toBe('DELETE');
  });
});
