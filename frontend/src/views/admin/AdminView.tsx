import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function AdminView() {
  return <ViewPlaceholder titleKey="admin" icon="🛡️" />;
}
