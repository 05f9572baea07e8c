export function ConversationList() {
  return <aside className="conversation-list" data-testid="conversation-list" />;
}
