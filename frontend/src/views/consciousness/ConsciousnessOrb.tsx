import { useState } from 'react';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useAgentStore } from '../../chat/agentStore';
import { useChatStore } from '../../chat/chatStore';
import { Orb3D } from '../../orb/Orb3D';
import { Pet2D } from '../../orb/Pet2D';
import { hslHex, toneInfo } from '../../orb/palette';
import { useActivePetTheme } from '../../orb/petThemeStore';
import {
  orbInputOf,
  pendingWillCountOf,
  trustPercentOf,
  useConsciousnessOrb,
} from '../../stores/consciousnessStore';
import { levelOf } from './rules';

const ORB_STAGES: Record<string, TranslationKey> = {
  nascent: 'orb_stageNascent',
  birth: 'orb_stageNascent',
  infant: 'orb_stageInfant',
  toddler: 'orb_stageToddler',
  child: 'orb_stageChild',
  growing: 'orb_stageGrowing',
  growth: 'orb_stageGrowing',
  adolescent: 'orb_stageGrowing',
  adult: 'orb_stageMature',
  mature: 'orb_stageMature',
  maturity: 'orb_stageMature',
  elder: 'orb_stageElder',
  evolved: 'orb_stageEvolved',
  mastery: 'orb_stageEvolved',
  sage: 'orb_stageSage',
  transcendent: 'orb_stageTranscendent',
  inactive: 'orb_stageInactive',
  unknown: 'orb_stageUnknown',
};

export function orbStageLabel(stage: string): string {
  const key = ORB_STAGES[stage];
  return key ? translate(key) : stage;
}

export interface ConsciousnessOrbProps {
  size?: number;
  showLabel?: boolean;
  interactive?: boolean;
  enableBubbles?: boolean;
  enableBloom?: boolean;
  enableOrbitControls?: boolean;
  transparent?: boolean;
  className?: string;
}

/** The live orb of the entity, with a hover card of its state when interactive. */
export function ConsciousnessOrb({
  size = 200,
  showLabel = true,
  interactive = true,
  enableBloom = true,
  enableOrbitControls = true,
  className,
}: ConsciousnessOrbProps) {
  useLanguage();
  const { emotionalState, currentMode, dashboardData } = useConsciousnessOrb();
  const theme = useActivePetTheme();
  const toolActive = useChatStore((s) => s.activeToolCall?.status === 'running');
  const agentCount = useAgentStore((s) => {
    const force = s.activeTaskForce;
    if (!force || force.phase === 'completed') return 0;
    return Object.keys(force.agents ?? {}).length || 1;
  });
  const [hover, setHover] = useState(false);
  const state = orbInputOf(emotionalState, currentMode, dashboardData);
  const trust = trustPercentOf(dashboardData);
  const level = levelOf(dashboardData?.growth?.level);
  const pending = pendingWillCountOf(dashboardData);
  const tone = toneInfo(state.tone);
  const energyPercent = Math.round(state.energy * 100);

  return (
    <div
      className={`consciousness-orb${className ? ` ${className}` : ''}`}
      style={{ width: size, height: size }}
      data-testid="consciousness-orb"
      onMouseEnter={interactive ? () => setHover(true) : undefined}
      onMouseLeave={interactive ? () => setHover(false) : undefined}
    >
      {theme.renderer === 'orb3d' ? (
        <Orb3D
          state={state}
          size={size}
          interactive={interactive}
          showLabel={showLabel}
          glowEnabled={enableBloom}
          orbitControls={enableOrbitControls}
          toolActive={toolActive}
          agentCount={agentCount}
          growthLevel={Math.min(1, level / 5)}
          trustLevel={trust / 100}
        />
      ) : (
        <Pet2D
          state={state}
          size={size}
          interactive={interactive}
          showLabel={showLabel}
          toolActive={toolActive}
          agentCount={agentCount}
        />
      )}
      {interactive && hover && dashboardData && (
        <div className="consciousness-orb__card" style={{ top: size * 0.85 + 8 }} role="tooltip">
          <div className="consciousness-orb__row">
            <span
              className="consciousness-orb__dot"
              style={{ background: hslHex(tone.hue, tone.sat, 0.6) }}
            />
            <span>{translate(tone.label)}</span>
            <span className="muted">
              {state.valence >= 0 ? '+' : ''}
              {state.valence.toFixed(2)}
            </span>
          </div>
          <div className="consciousness-orb__row">
            <span>{translate('orb_energy')}</span>
            <span>{energyPercent}%</span>
          </div>
          <div className="meter meter--thin" aria-hidden="true">
            <div className="meter__fill meter__fill--accent" style={{ width: `${energyPercent}%` }} />
          </div>
          <div className="consciousness-orb__row">
            <span>{translate('orb_trust')}</span>
            <span>{trust}%</span>
          </div>
          <div className="consciousness-orb__row">
            <span>{translate('orb_growth')}</span>
            <span>
              {orbStageLabel(String(dashboardData.growth?.current_stage || 'unknown'))} Lv.{level}
            </span>
          </div>
          {pending > 0 && (
            <div className="consciousness-orb__row">
              <span className="consciousness-orb__pulse" />
              <span>{translateFormat('orb_pendingActions', { count: pending })}</span>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
