import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function ConsciousnessView() {
  return <ViewPlaceholder titleKey="consciousness" icon="🧠" />;
}
