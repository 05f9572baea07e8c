import type { TranslationKey } from '../i18n';

export interface SettingsItem {
  id: string;
  labelKey: TranslationKey;
  adminOnly?: boolean;
}

export interface SettingsGroup {
  icon: string;
  labelKey: TranslationKey;
  items: readonly SettingsItem[];
}

export const SETTINGS_GROUPS: readonly SettingsGroup[] = [
  {
    icon: '📁',
    labelKey: 'settContent',
    items: [
      { id: 'documents', labelKey: 'documents' },
      { id: 'templates', labelKey: 'templates' },
      { id: 'bookmarks', labelKey: 'bookmarks' },
      { id: 'folders', labelKey: 'folders' },
    ],
  },
  {
    icon: '💬',
    labelKey: 'settConversation',
    items: [
      { id: 'tags', labelKey: 'tags' },
      { id: 'commands', labelKey: 'commands' },
      { id: 'memories', labelKey: 'memories' },
      { id: 'schedules', labelKey: 'schedules' },
    ],
  },
  {
    icon: '🤖',
    labelKey: 'settAIModel',
    items: [
      { id: 'providers', labelKey: 'modelProviders', adminOnly: true },
      { id: 'routing', labelKey: 'routingRules', adminOnly: true },
      { id: 'persona', labelKey: 'persona' },
      { id: 'agent', labelKey: 'agent' },
      { id: 'inferenceSetup', labelKey: 'inferenceSetup', adminOnly: true },
      { id: 'localInference', labelKey: 'localInference', adminOnly: true },
    ],
  },
  {
    icon: '🎨',
    labelKey: 'settAppearance',
    items: [{ id: 'petTheme', labelKey: 'petTheme' }],
  },
  {
    icon: '🔧',
    labelKey: 'settTools',
    items: [
      { id: 'features', labelKey: 'features', adminOnly: true },
      { id: 'plugins', labelKey: 'plugins', adminOnly: true },
      { id: 'skills', labelKey: 'skills', adminOnly: true },
      { id: 'workflows', labelKey: 'workflows' },
      { id: 'vision', labelKey: 'vision' },
      { id: 'paths', labelKey: 'pathSettings', adminOnly: true },
    ],
  },
  {
    icon: '🔗',
    labelKey: 'settPlatforms',
    items: [{ id: 'telegram', labelKey: 'telegram', adminOnly: true }],
  },
  {
    icon: '📊',
    labelKey: 'settData',
    items: [
      { id: 'analytics', labelKey: 'analytics' },
      { id: 'webhooks', labelKey: 'webhooks' },
      { id: 'marketplace', labelKey: 'marketplace' },
    ],
  },
  {
    icon: '🔐',
    labelKey: 'settSecurity',
    items: [
      { id: 'vault', labelKey: 'apiKeyVault' },
      { id: 'expiry', labelKey: 'convExpiry' },
      { id: 'tokens', labelKey: 'apiTokens' },
      { id: 'budget', labelKey: 'costBudget' },
      { id: 'filePermissions', labelKey: 'filePermissions', adminOnly: true },
      { id: 'account', labelKey: 'account' },
    ],
  },
];
