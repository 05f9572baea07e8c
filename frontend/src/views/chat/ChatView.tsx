import { ViewPlaceholder } from '../../components/ViewPlaceholder';

export function ChatView() {
  return <ViewPlaceholder titleKey="chat" icon="💬" />;
}
