import { describe, expect, it } from 'vitest';
import { Profiler } from 'react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useChatStore } from '../../chat/chatStore';
import { ChatInput } from './ChatInput';
import { MessageList } from './MessageList';

// jsdom does not scroll.
Element.prototype.scrollTo = function scrollTo() {};

describe('typing in the chat input', () => {
  it('does not render the message list again', () => {
    act(() =>
      useChatStore.setState({
        messages: Array.from({ length: 30 }, (_, i) => ({
          id: String(i + 1),
          role: i % 2 ? ('assistant' as const) : ('user' as const),
          content: `message ${i}`,
          created_at: '',
        })),
      }),
    );
    let listRenders = 0;
    render(
      <>
        <Profiler id="list" onRender={() => (listRenders += 1)}>
          <MessageList />
        </Profiler>
        <ChatInput />
      </>,
    );
    const before = listRenders;
    const input = screen.getByTestId('chat-textarea');
    for (const text of ['h', 'he', 'hel', 'hell', 'hello'])
      fireEvent.change(input, { target: { value: text } });
    expect(useChatStore.getState().currentDraft).toBe('hello');
    expect(listRenders).toBe(before);
    act(() => useChatStore.getState().setDraft(''));
  });
});
