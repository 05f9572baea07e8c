import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Not built yet: the sub-view's name and a short notice.
export function HallucinationView() {
  return <ViewPlaceholder titleKey="hal_title" />;
}
