import { describe, expect, it } from 'vitest';
import { readSseStream } from './sse';

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

/** Splits the UTF-8 bytes of `text` at the given byte offsets. */
function split(text: string, ...cuts: number[]): Uint8Array[] {
  const bytes = new TextEncoder().encode(text);
  const edges = [0, ...cuts, bytes.length];
  return edges.slice(1).map((end, i) => bytes.slice(edges[i], end));
}

async function read(chunks: Uint8Array[], trim?: boolean): Promise<unknown[]> {
  const events: unknown[] = [];
  await readSseStream(streamOf(chunks), (e) => events.push(e), { trim });
  return events;
}

describe('readSseStream', () => {
  it('decodes characters split across reads and lines split across chunks', async () => {
    const text = 'data: {"content":"意識"}\ndata: {"n":1}\n';
    // Byte 20 falls inside the first Chinese character, byte 33 inside the second line.
    expect(await read(split(text, 20, 33))).toEqual([{ content: '意識' }, { n: 1 }]);
  });

  it('skips lines that are not data or not JSON, and stops at [DONE]', async () => {
    const text = ': comment\nevent: x\ndata: nope\n\ndata: {"a":1}\ndata: [DONE]\ndata: {"after":true}\n';
    expect(await read(split(text))).toEqual([{ a: 1 }]);
  });

  it('reads a last line without a newline', async () => {
    expect(await read(split('data: {"last":1}'))).toEqual([{ last: 1 }]);
  });

  it.each([
    [true, [{ a: 1 }, { b: 2 }]],
    [false, [{ b: 2 }]],
  ])('with trim %s handles indented lines and CRLF', async (trim, expected) => {
    expect(await read(split('  data: {"a":1}\r\ndata: {"b":2}\r\n'), trim)).toEqual(expected);
  });
});
