import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function SettingsView() {
  return <ViewPlaceholder titleKey="settings" icon="⚙️" />;
}
