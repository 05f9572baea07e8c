import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function ToolForgeView() {
  return <ViewPlaceholder titleKey="toolForge" icon="🔨" />;
}
