import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function DashboardView() {
  return <ViewPlaceholder titleKey="dashboard" icon="📊" />;
}
