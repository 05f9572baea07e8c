import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function WorkstationView() {
  return <ViewPlaceholder titleKey="workstation" icon="🛠️" />;
}
