import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function SkillsView() {
  return <ViewPlaceholder titleKey="skills" icon="🎯" />;
}
