import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function AnalyticsView() {
  return <ViewPlaceholder titleKey="analytics" icon="📈" />;
}
