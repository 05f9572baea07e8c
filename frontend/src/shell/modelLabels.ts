import { translate } from '../i18n';
import { AUTO_MODEL, type ModelEntry } from '../stores/modelsStore';

/** The picker's label for the selected model. */
export function selectedModelLabel(selected: string, models: readonly ModelEntry[]): string {
  if (selected === AUTO_MODEL) return translate('auto');
  const known = models.find((m) => m.name === selected);
  if (!known) return selected;
  if (known.provider) return `${known.provider}/${known.display_name || known.model || known.name}`;
  return known.display_name || known.name;
}

/** A model as listed in a menu. */
export function modelEntryLabel(model: ModelEntry): string {
  return model.display_name || model.model || model.name;
}

/** Models grouped under their provider, in the order first seen. */
export function groupModels(models: readonly ModelEntry[]): Array<[string, ModelEntry[]]> {
  const groups = new Map<string, ModelEntry[]>();
  for (const model of models) {
    const provider = model.provider || 'config';
    let list = groups.get(provider);
    if (!list) groups.set(provider, (list = []));
    list.push(model);
  }
  return [...groups];
}

/** A provider group's heading: models from the backend's own configuration are named in the interface's language. */
export function providerLabel(provider: string): string {
  return provider === 'config' ? translate('modelsFromConfig') : provider;
}
