import { ViewPlaceholder } from '../../components/ViewPlaceholder';

// Empty state until this view's content is built.
export function ProjectsView() {
  return <ViewPlaceholder titleKey="projects" icon="📁" />;
}
