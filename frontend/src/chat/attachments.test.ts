import '../test/desktop';
import { File as NodeFile } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { translate, translateFormat } from '../i18n';
import { json, nodeFormData, startHttpServer, type TestHttpServer } from '../test/servers';
import { createAttachmentItems, uploadAttachments } from './attachments';

let server: TestHttpServer;

beforeEach(async () => {
  // The test's fetch is Node's: it sends Node's forms and files only.
  vi.stubGlobal('FormData', (await nodeFormData()).constructor);
  vi.stubGlobal('File', NodeFile);
  server = await startHttpServer((req, res) => {
    if (req.path === '/api/health') return json(res, 200, {});
    const name = /filename="([^"]+)"/.exec(req.body)?.[1] ?? '';
    if (name.startsWith('bad')) return json(res, 400, { error: 'DOC_7003', message: 'unsupported type' });
    if (name.startsWith('busy')) return json(res, 503, { message: 'busy' });
    if (name.startsWith('odd')) return json(res, 200, { success: true });
    json(res, 200, { document_id: server.requests.length });
  });
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  vi.unstubAllGlobals();
  await server.close();
});

const file = (name: string) => new File(['x'], name, { type: 'text/plain' });

describe('uploading attachments', () => {
  it('uploads every file once and gives the document ids in order', async () => {
    const items = createAttachmentItems([file('a.txt'), file('b.txt')]);
    expect(items[0].key).toMatch(/^\d+:a\.txt$/);
    const outcome = await uploadAttachments(items, '5');
    expect(outcome.ok).toBe(true);
    expect(outcome.documentIds).toHaveLength(2);
    const again = await uploadAttachments(outcome.items, '5');
    expect(again.documentIds).toEqual(outcome.documentIds);
    expect(server.hits('/api/documents/upload')).toHaveLength(2);
  });

  it.each([
    [['busy.txt', 'odd.txt'], 'attachRetryHint'],
    [['bad.exe', 'busy.txt'], 'attachReplaceHint'],
  ] as const)('failures %j end with %s', async (names, hint) => {
    const outcome = await uploadAttachments(
      createAttachmentItems([file('fine.txt'), ...names.map(file)]),
      '5',
    );
    expect(outcome.ok).toBe(false);
    expect(outcome.items[0].documentId).toEqual(expect.any(Number));
    expect(outcome.hint.endsWith(translate(hint))).toBe(true);
    expect(outcome.items.filter((i) => i.failure).map((i) => i.file.name)).toEqual([...names]);
  });

  it('a file uploaded to one conversation is uploaded again for another', async () => {
    const first = await uploadAttachments(createAttachmentItems([file('a.txt')]), '5');
    const second = await uploadAttachments(first.items, '6');
    expect(server.hits('/api/documents/upload')).toHaveLength(2);
    expect(server.hits('/api/documents/upload')[1].body).toMatch(/name="conversation_id"\r\n\r\n6\r\n/);
    expect(second.items[0].uploadedTo).toBe('6');
    expect(second.documentIds).not.toEqual(first.documentIds);
  });

  it('an answer without a numeric document id counts as failed', async () => {
    const outcome = await uploadAttachments(createAttachmentItems([file('odd.txt')]), '5');
    expect(outcome.hint).toBe(
      `${translateFormat('attachFailedNamed', { name: 'odd.txt', reason: translate('uploadFailed') })} ${translate('attachRetryHint')}`,
    );
  });
});
