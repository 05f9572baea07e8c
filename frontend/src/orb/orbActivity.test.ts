import { beforeEach, describe, expect, it } from 'vitest';
import { useOrbActivity } from './orbActivity';

// Both chat protocols move the orb the same way.

const runtime = (event: Record<string, unknown>, protocol = 'runtime.v1') => ({
  type: 'runtime_event',
  protocol,
  turn_id: 't1',
  event,
});

function feed(frames: Array<[string, Record<string, unknown>]>) {
  for (const [type, payload] of frames) useOrbActivity.getState().handle(type, payload);
  const { streaming, toolActive, completedCount } = useOrbActivity.getState();
  return { streaming, toolActive, completedCount };
}

beforeEach(() => {
  useOrbActivity.setState({
    toolActive: false,
    streaming: false,
    streamedContent: false,
    completedCount: 0,
  });
});

describe('orb activity', () => {
  it.each([
    [
      'legacy text',
      [['chunk', { content: 'Hi' }]],
      { streaming: true, toolActive: false, completedCount: 0 },
    ],
    [
      'legacy answer finished',
      [
        ['chunk', { content: 'Hi' }],
        ['done', {}],
      ],
      { streaming: false, toolActive: false, completedCount: 1 },
    ],
    [
      'runtime text',
      [['runtime_event', runtime({ type: 'text', text: 'Hi' })]],
      { streaming: true, toolActive: false, completedCount: 0 },
    ],
    [
      'runtime answer finished',
      [
        ['runtime_event', runtime({ type: 'text', text: 'Hi' })],
        ['runtime_event', runtime({ type: 'result', subtype: 'success' })],
      ],
      { streaming: false, toolActive: false, completedCount: 1 },
    ],
    [
      'runtime tool running',
      [['runtime_event', runtime({ type: 'tool_call', name: 'clock', status: 'running' })]],
      { streaming: false, toolActive: true, completedCount: 0 },
    ],
    [
      'runtime tool finished',
      [
        ['runtime_event', runtime({ type: 'tool_call', name: 'clock', status: 'running' })],
        ['runtime_event', runtime({ type: 'tool_result', name: 'clock', status: 'completed' })],
      ],
      { streaming: false, toolActive: false, completedCount: 0 },
    ],
    [
      'runtime answer without text is not a completion',
      [
        ['runtime_event', runtime({ type: 'text', text: '' })],
        ['runtime_event', runtime({ type: 'result', subtype: 'success' })],
      ],
      { streaming: false, toolActive: false, completedCount: 0 },
    ],
    [
      'legacy answer of empty chunks',
      [
        ['chunk', { content: '' }],
        ['done', {}],
      ],
      { streaming: false, toolActive: false, completedCount: 0 },
    ],
    [
      'runtime tool denied',
      [
        ['runtime_event', runtime({ type: 'tool_call', name: 'rm', status: 'running' })],
        ['runtime_event', runtime({ type: 'tool_denied', name: 'rm' })],
      ],
      { streaming: false, toolActive: false, completedCount: 0 },
    ],
    [
      'legacy tool call ended',
      [
        ['tool_call', { status: 'running' }],
        ['tool_call', { status: 'denied' }],
      ],
      { streaming: false, toolActive: false, completedCount: 0 },
    ],
    [
      'another protocol or no event',
      [
        ['runtime_event', runtime({ type: 'text', text: 'Hi' }, 'runtime.v2')],
        ['runtime_event', { type: 'runtime_event', protocol: 'runtime.v1', event: 'text' }],
      ],
      { streaming: false, toolActive: false, completedCount: 0 },
    ],
  ] as Array<[string, Array<[string, Record<string, unknown>]>, ReturnType<typeof feed>]>)(
    '%s',
    (_name, frames, expected) => {
      expect(feed(frames)).toEqual(expected);
    },
  );
});
