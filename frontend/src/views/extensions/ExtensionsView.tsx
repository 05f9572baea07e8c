import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function ExtensionsView() {
  return <ViewPlaceholder titleKey="extensions" icon="🧩" />;
}
