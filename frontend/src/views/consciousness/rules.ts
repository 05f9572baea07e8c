import { hasTranslation, translate, type TranslationKey } from '../../i18n';
import { isRecord } from '../../util/storage';

// The dashboard's pure rules: stages, score and skill figures, the radar's
// geometry, chip colours and the birth ceremony's progress.

export type Colour =
  | 'blue'
  | 'green'
  | 'purple'
  | 'amber'
  | 'rose'
  | 'cyan'
  | 'violet'
  | 'red'
  | 'orange'
  | 'yellow'
  | 'pink'
  | 'muted'
  | 'accent';

export const GROWTH_STAGES = ['nascent', 'growing', 'mature', 'evolved'] as const;
export type GrowthStage = (typeof GROWTH_STAGES)[number];

const STAGE_WORDS: Record<string, GrowthStage> = {
  nascent: 'nascent',
  birth: 'nascent',
  infant: 'nascent',
  awakening: 'nascent',
  growing: 'growing',
  toddler: 'growing',
  growth: 'growing',
  child: 'growing',
  adolescent: 'growing',
  developing: 'growing',
  mature: 'mature',
  maturity: 'mature',
  adult: 'mature',
  advanced: 'mature',
  evolved: 'evolved',
  mastery: 'evolved',
  sage: 'evolved',
  transcendent: 'evolved',
};

export const STAGE_KEYS: Record<GrowthStage, TranslationKey> = {
  nascent: 'growth_stageNascent',
  growing: 'growth_stageGrowing',
  mature: 'growth_stageMature',
  evolved: 'growth_stageEvolved',
};

/** The growth track's stage for a backend word; unknown words map to the first stage. */
export function growthStageOf(word: unknown): GrowthStage {
  return (typeof word === 'string' && STAGE_WORDS[word]) || 'nascent';
}

export const SCORE_DIMENSIONS: Record<string, { key: TranslationKey; colour: Colour }> = {
  understanding: { key: 'growth_scoreUnderstanding', colour: 'blue' },
  capability: { key: 'growth_scoreCapability', colour: 'green' },
  character: { key: 'growth_scoreCharacter', colour: 'purple' },
  memory: { key: 'growth_scoreMemory', colour: 'amber' },
  loyalty: { key: 'growth_scoreLoyalty', colour: 'rose' },
  reasoning: { key: 'growth_scoreReasoning', colour: 'blue' },
  memory_depth: { key: 'growth_scoreMemoryDepth', colour: 'amber' },
  learning_speed: { key: 'growth_scoreLearningSpeed', colour: 'cyan' },
  service_quality: { key: 'growth_scoreServiceQuality', colour: 'green' },
  autonomy: { key: 'growth_scoreAutonomy', colour: 'violet' },
};

function finite(value: unknown): number | null {
  const n =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
}

/** A score as a whole percentage: above 1 it is a percentage already, otherwise a fraction. */
export function scorePercent(value: unknown): number {
  let raw: unknown = value;
  if (isRecord(value)) raw = value.progress ?? value.level ?? 0;
  const n = finite(raw) ?? 0;
  const percent = n > 1 ? n : n * 100;
  return Math.round(Math.min(100, Math.max(0, percent)));
}

/** The known score dimensions of a scores object, in the object's order. */
export function scoreRows(
  scores: unknown,
): Array<{ name: string; percent: number; key: TranslationKey; colour: Colour }> {
  if (!isRecord(scores)) return [];
  return Object.entries(scores)
    .filter(([name]) => name in SCORE_DIMENSIONS)
    .map(([name, value]) => ({ name, percent: scorePercent(value), ...SCORE_DIMENSIONS[name]! }));
}

/** The growth level as a number; a missing, unreadable or non-finite level is 0. */
export function levelOf(raw: unknown): number {
  return finite(raw) ?? 0;
}

/** The energy bar: level ÷ 5 as a percentage, capped at 100 and rounded; never NaN. */
export function energyPercent(level: unknown): number {
  const n = levelOf(level);
  return Math.round(Math.min(100, Math.max(0, (n / 5) * 100)));
}

export function milestonePercent(achieved: number, total: number): number {
  return total > 0 ? Math.round((achieved / total) * 100) : 0;
}

export interface SkillInput {
  name?: unknown;
  proficiency?: unknown;
  avg_rating?: unknown;
  usage_count?: unknown;
}

export function skillProficiency(skill: SkillInput): number {
  const proficiency = finite(skill.proficiency);
  if (proficiency !== null) return proficiency;
  const rating = finite(skill.avg_rating);
  if (rating !== null) return Math.min(1, rating / 2);
  const usage = finite(skill.usage_count);
  if (usage !== null && usage > 0) return Math.min(1, usage / 20);
  return 0;
}

export const RADAR = {
  size: 200,
  centre: 100,
  radius: 75,
  labelGap: 18,
  maxSkills: 8,
  minSkills: 3,
} as const;

export interface RadarPoint {
  name: string;
  value: number;
  x: number;
  y: number;
  axisX: number;
  axisY: number;
  labelX: number;
  labelY: number;
  anchor: 'middle' | 'start' | 'end';
}

/** The best eight skills by proficiency, or null with fewer than three. */
export function radarPoints(skills: unknown): RadarPoint[] | null {
  if (!Array.isArray(skills)) return null;
  const ranked = skills
    .filter(isRecord)
    .map((s) => ({ name: String(s.name ?? ''), value: skillProficiency(s) }))
    .sort((a, b) => b.value - a.value)
    .slice(0, RADAR.maxSkills);
  if (ranked.length < RADAR.minSkills) return null;
  const { centre, radius, labelGap } = RADAR;
  return ranked.map(({ name, value }, i) => {
    const angle = (2 * Math.PI * i) / ranked.length; // clockwise from straight up
    const dx = Math.sin(angle);
    const dy = -Math.cos(angle);
    const r = radius * Math.min(1, Math.max(0, value));
    const labelX = centre + dx * (radius + labelGap);
    return {
      name,
      value,
      x: centre + dx * r,
      y: centre + dy * r,
      axisX: centre + dx * radius,
      axisY: centre + dy * radius,
      labelX,
      labelY: centre + dy * (radius + labelGap),
      anchor: Math.abs(labelX - centre) <= 5 ? 'middle' : labelX > centre ? 'start' : 'end',
    };
  });
}

/** A grid polygon at a fraction of the radius with one corner per spoke. */
export function radarGrid(count: number, fraction: number): string {
  const { centre, radius } = RADAR;
  return Array.from({ length: count }, (_, i) => {
    const angle = (2 * Math.PI * i) / count;
    return `${centre + Math.sin(angle) * radius * fraction},${centre - Math.cos(angle) * radius * fraction}`;
  }).join(' ');
}

export function dimensionLabel(name: string): string {
  const known: Record<string, TranslationKey> = {
    reasoning: 'dimensionReasoning',
    memory_depth: 'dimensionMemoryDepth',
    learning_speed: 'dimensionLearningSpeed',
    service_quality: 'dimensionServiceQuality',
    autonomy: 'dimensionAutonomy',
  };
  const key = known[name];
  if (key) return translate(key);
  return hasTranslation(name) ? translate(name) : name;
}

/** Colour of a bar that shows load: error above 80, warning above 60, success otherwise. */
export function loadColour(percent: number): 'error' | 'warning' | 'success' {
  return percent > 80 ? 'error' : percent > 60 ? 'warning' : 'success';
}

export function trustColour(trust: number): 'success' | 'warning' | 'error' {
  return trust >= 0.7 ? 'success' : trust >= 0.4 ? 'warning' : 'error';
}

const ACTION_TYPE_COLOURS: Record<string, Colour> = {
  web_search: 'blue',
  file_write: 'amber',
  code_exec: 'red',
  api_call: 'purple',
};

export function actionTypeColour(type: unknown): Colour {
  return (typeof type === 'string' && ACTION_TYPE_COLOURS[type]) || 'muted';
}

const DECISION_TYPE_COLOURS: Record<string, Colour> = {
  technical: 'cyan',
  plan: 'purple',
  personal: 'pink',
  general: 'blue',
  critical: 'red',
  high: 'orange',
  medium: 'yellow',
  low: 'green',
  safe: 'muted',
};

export function decisionChipColour(word: unknown): Colour {
  return (typeof word === 'string' && DECISION_TYPE_COLOURS[word]) || 'muted';
}

const VERDICT_COLOURS: Record<string, Colour> = {
  execute: 'green',
  auto_execute: 'green',
  approved_by_master: 'green',
  request_permission: 'yellow',
  pending_approval: 'yellow',
  notify_master: 'cyan',
  blocked: 'red',
  rejected: 'red',
};

export function verdictColour(word: unknown): Colour | null {
  return (typeof word === 'string' && VERDICT_COLOURS[word]) || null;
}

/** The first present, non-empty text of the named members. */
export function firstText(record: unknown, names: readonly string[]): string {
  if (!isRecord(record)) return '';
  for (const name of names) {
    const value = record[name];
    if (typeof value === 'string' && value.trim()) return value;
  }
  return '';
}

// Birth ceremony

export const BIRTH_STEP_MS = 400;
export const BIRTH_STEP = 8;
export const BIRTH_CEILING = 90;
export const BIRTH_COMPLETE_DELAY_MS = 800;
export const BIRTH_STAGE_CAPTIONS: readonly TranslationKey[] = [
  'birth_stageIdentity',
  'birth_stageThinking',
  'birth_stageLearning',
  'birth_stageGrowth',
  'birth_stageOath',
];
export const BIRTH_STAGES_DONE: Record<string, TranslationKey> = {
  identity_creation: 'birth_stageIdentityCreation',
  first_thought: 'birth_stageFirstThought',
  initial_learning: 'birth_stageInitialLearning',
  growth_init: 'birth_stageGrowthInit',
  oath_and_values: 'birth_stageOathValues',
};

export function nextBirthProgress(progress: number): number {
  return Math.min(BIRTH_CEILING, progress + BIRTH_STEP);
}

export function birthCaption(progress: number): TranslationKey {
  const index = Math.min(BIRTH_STAGE_CAPTIONS.length - 1, Math.floor(progress / 20));
  return BIRTH_STAGE_CAPTIONS[Math.max(0, index)]!;
}

// Oversight sub-views

export type RiskLevel = 'high' | 'medium' | 'low';

export function riskLevel(risk: number): RiskLevel {
  return risk >= 0.7 ? 'high' : risk >= 0.4 ? 'medium' : 'low';
}

const RISK_WORDS: Record<string, number> = { high: 0.8, medium: 0.5, low: 0.2 };

/** A domain's risk from a number, a word, a numeric text or an object holding one. */
export function riskValue(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const word = RISK_WORDS[value.trim().toLowerCase()];
    if (word !== undefined) return word;
    const n = value.trim() ? Number(value) : NaN;
    return Number.isFinite(n) ? n : 0;
  }
  if (isRecord(value)) return riskValue(value.risk ?? value.score ?? value.risk_level ?? 0);
  return 0;
}

/** Domain rows of a risk reply, highest risk first, without its status members. */
export function domainRiskRows(reply: unknown): Array<{ domain: string; risk: number }> {
  if (!isRecord(reply)) return [];
  return Object.entries(reply)
    .filter(([name]) => name !== 'status' && name !== 'timestamp')
    .map(([domain, value]) => ({ domain, risk: riskValue(value) }))
    .sort((a, b) => b.risk - a.risk);
}

/** A risk as a whole percentage, capped at 100; 0 when not finite. */
export function riskPercent(risk: number): number {
  return Number.isFinite(risk) ? Math.min(100, Math.round(risk * 100)) : 0;
}

/** The largest image the vision channel takes: 20 MiB. */
export const MAX_VISION_IMAGE_BYTES = 20 * 1024 * 1024;

export function imageAccepted(size: number): boolean {
  return size <= MAX_VISION_IMAGE_BYTES;
}

export const EVOLUTION_DIMENSIONS: ReadonlyArray<{ key: string; label: TranslationKey; colour: Colour }> = [
  { key: 'understanding', label: 'evo_dimUnderstanding', colour: 'blue' },
  { key: 'capability', label: 'evo_dimCapability', colour: 'green' },
  { key: 'character', label: 'evo_dimCharacter', colour: 'purple' },
  { key: 'memory', label: 'evo_dimMemory', colour: 'amber' },
  { key: 'loyalty', label: 'evo_dimLoyalty', colour: 'rose' },
];

const EVO_STAGES: Record<string, TranslationKey> = {
  nascent: 'evo_stageNascent',
  birth: 'evo_stageNascent',
  growing: 'evo_stageGrowing',
  toddler: 'evo_stageGrowing',
  growth: 'evo_stageGrowing',
  mature: 'evo_stageMature',
  maturity: 'evo_stageMature',
  evolved: 'evo_stageEvolved',
  mastery: 'evo_stageEvolved',
  unknown: 'evo_stageUnknown',
  inactive: 'evo_stageInactive',
};

export function evolutionStageLabel(stage: unknown): string {
  if (typeof stage !== 'string' || !stage) return '—';
  const key = EVO_STAGES[stage];
  return key ? translate(key) : stage;
}

const numberOr0 = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

export interface DimensionFigures {
  level: number;
  progress: number;
  levelName: string;
  /** The corner text: the progress as a percentage, or "Lv." and the level. */
  corner: string;
  /** Bar width in percent and whether it is drawn half-transparent. */
  bar: number;
  faded: boolean;
  caption: string;
}

export function dimensionFigures(record: unknown): DimensionFigures {
  const r = isRecord(record) ? record : {};
  const source = isRecord(r.level) ? r.level : r;
  const level = numberOr0(source.level);
  const progress = numberOr0(source.progress);
  const levelName = typeof source.level_name === 'string' ? source.level_name : '';
  const percent = Math.min(100, Math.round(progress * 100));
  const named = levelName && levelName !== '?';
  return {
    level,
    progress,
    levelName,
    corner: progress > 0 ? `${percent}%` : `Lv.${level}`,
    bar: progress > 0 ? percent : Math.min(100, level * 20),
    faded: !(progress > 0),
    caption: `Lv.${level}${named ? ` ${levelName}` : ''}`,
  };
}

/** A history entry's text, prefixed by its dimension's label when it is one of the five. */
export function historyText(entry: unknown): string {
  const e = isRecord(entry) ? entry : {};
  const text = firstText(e, ['event_type', 'event', 'type', 'description']) || translate('evo_defaultEvent');
  const dimension = EVOLUTION_DIMENSIONS.find((d) => d.key === e.dimension);
  return dimension ? `[${translate(dimension.label)}] ${text}` : text;
}
