import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Not built yet: the sub-view's name and a short notice.
export function AutonomousView() {
  return <ViewPlaceholder titleKey="auto_title" />;
}
