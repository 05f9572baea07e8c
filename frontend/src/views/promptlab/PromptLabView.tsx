import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function PromptLabView() {
  return <ViewPlaceholder titleKey="promptLab" icon="🧪" />;
}
