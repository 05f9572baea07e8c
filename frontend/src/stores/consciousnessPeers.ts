// The chat's realtime bindings hand the entity's notices to the consciousness
// store, which lives in its own module and loads later. It registers these
// operations when it loads; until then the notices are dropped.

export type ActivityType = 'monologue' | 'trust_change' | 'dream' | 'will_eval' | 'emotion' | 'reflection';

export const ACTIVITY_TYPES: readonly ActivityType[] = [
  'monologue',
  'trust_change',
  'dream',
  'will_eval',
  'emotion',
  'reflection',
];

export interface ConsciousnessActivityNotice {
  type: ActivityType;
  content: string;
  /** The whole payload of the notice. */
  meta: Record<string, unknown>;
}

export interface ConsciousnessPeer {
  /** A `proactive_message` from the entity. */
  handleProactiveMessage(message: Record<string, unknown>): void;
  /** A `consciousness_update`: the dashboard reloads. */
  reloadDashboard(): void;
  /** A `consciousness_activity`. */
  pushActivity(activity: ConsciousnessActivityNotice): void;
  /** `mode` and `emotion` of an activity, when present (either may be undefined). */
  applyModeAndEmotion(mode: string | undefined, emotion: unknown): void;
}

let peer: ConsciousnessPeer | null = null;

export function registerConsciousnessPeer(next: ConsciousnessPeer | null): void {
  peer = next;
}

export function consciousnessPeer(): ConsciousnessPeer | null {
  return peer;
}

/** `activity_type`, else `kind`, when it is a known type; anything else is a monologue. */
export function activityTypeOf(payload: Record<string, unknown>): ActivityType {
  const kind = payload.activity_type ?? payload.kind;
  return ACTIVITY_TYPES.includes(kind as ActivityType) ? (kind as ActivityType) : 'monologue';
}
