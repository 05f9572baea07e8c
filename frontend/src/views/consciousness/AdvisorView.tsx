import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Not built yet: the sub-view's name and a short notice.
export function AdvisorView() {
  return <ViewPlaceholder titleKey="adv_title" />;
}
