import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { consciousnessApi } from '../../api/consciousness';
import { userTicket } from '../../api/requestGuard';
import { MeterBar } from '../../components/MeterBar';
import { translate } from '../../i18n';
import {
  BIRTH_COMPLETE_DELAY_MS,
  BIRTH_STAGES_DONE,
  BIRTH_STEP_MS,
  birthCaption,
  nextBirthProgress,
} from './rules';

type Phase = 'input' | 'confirming' | 'awakening' | 'complete' | 'error';

interface Outcome {
  already: boolean;
  entityId: string | null;
  stages: string[];
}

/** The entity's birth: name the master, confirm, watch it awaken. */
export function BirthCeremony({ onStart, onComplete }: { onStart?: () => void; onComplete: () => void }) {
  const [phase, setPhase] = useState<Phase>('input');
  const [name, setName] = useState('');
  const [oath, setOath] = useState('');
  const [advanced, setAdvanced] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState('');
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      pending.forEach(clearTimeout);
    };
  }, []);

  const trimmed = name.trim();

  const begin = async () => {
    if (!trimmed) return;
    setPhase('awakening');
    setProgress(0);
    onStart?.();
    const ticket = userTicket();
    const stepper = setInterval(() => setProgress((p) => nextBirthProgress(p)), BIRTH_STEP_MS);
    timers.current.push(stepper as unknown as ReturnType<typeof setTimeout>);
    try {
      const reply = await consciousnessApi.triggerBirth(trimmed, oath.trim() || undefined);
      clearInterval(stepper);
      if (!mounted.current || !ticket.isCurrent()) return;
      setProgress(100);
      const already = reply?.status === 'already_awakened';
      setOutcome({
        already,
        entityId: typeof reply?.entity_id === 'string' ? reply.entity_id : null,
        stages: Array.isArray(reply?.stages_completed) ? reply.stages_completed.map(String) : [],
      });
      if (already) setPhase('complete');
      else
        timers.current.push(
          setTimeout(() => mounted.current && setPhase('complete'), BIRTH_COMPLETE_DELAY_MS),
        );
    } catch (err) {
      clearInterval(stepper);
      if (!mounted.current || !ticket.isCurrent()) return;
      setError(err instanceof Error ? err.message : '');
      setPhase('error');
    }
  };

  const onNameKey = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || !trimmed) return;
    event.preventDefault();
    if (phase === 'input') setPhase('confirming');
    else if (phase === 'confirming') void begin();
  };

  return (
    <section className="cs-birth" data-testid="birth-ceremony" data-phase={phase}>
      {(phase === 'input' || phase === 'confirming') && (
        <>
          <h2>{translate('birth_title')}</h2>
          <p>{translate('birth_desc')}</p>
          <p className="cs-muted">{translate('birth_desc2')}</p>
          <p className="cs-note">{translate('installationShared')}</p>
          <label className="cs-field">
            <span>{translate('birth_masterLabel')}</span>
            <input
              autoFocus
              value={name}
              placeholder={translate('birth_masterPlaceholder')}
              maxLength={100}
              onChange={(e) => {
                setName(e.target.value);
                setPhase('input');
              }}
              onKeyDown={onNameKey}
              data-testid="birth-name"
            />
          </label>
          {phase === 'input' ? (
            <button
              type="button"
              className="button"
              disabled={!trimmed}
              onClick={() => setPhase('confirming')}
            >
              {translate('birth_startBtn')}
            </button>
          ) : (
            <div className="cs-birth__confirm">
              <p>
                {translate('birth_confirmBefore')} <strong>{trimmed}</strong>{' '}
                {translate('birth_confirmAfter')}
              </p>
              <p className="cs-warn">{translate('birth_confirmWarn')}</p>
              <button
                type="button"
                className="button button--ghost button--small"
                onClick={() => setAdvanced((a) => !a)}
                aria-expanded={advanced}
              >
                {translate(advanced ? 'birth_advancedHide' : 'birth_advancedShow')}
              </button>
              {advanced && (
                <label className="cs-field">
                  <span>{translate('birth_customOathLabel')}</span>
                  <textarea
                    rows={3}
                    value={oath}
                    maxLength={1000}
                    placeholder={translate('birth_customOathPlaceholder')}
                    onChange={(e) => setOath(e.target.value)}
                  />
                </label>
              )}
              <div className="cs-actions">
                <button type="button" className="button button--ghost" onClick={() => setPhase('input')}>
                  {translate('birth_back')}
                </button>
                <button
                  type="button"
                  className="button"
                  onClick={() => void begin()}
                  data-testid="birth-confirm"
                >
                  {translate('birth_confirmBtn')}
                </button>
              </div>
            </div>
          )}
        </>
      )}
      {phase === 'awakening' && (
        <div className="cs-birth__awakening" role="status">
          <h2>{translate('birth_awakening')}</h2>
          <MeterBar percent={progress} label={translate('birth_awakening')} />
          <p data-testid="birth-progress" data-progress={progress}>
            {progress}% · {translate(birthCaption(progress))}
          </p>
        </div>
      )}
      {phase === 'error' && (
        <div className="cs-birth__error" role="alert">
          <span className="cs-birth__bang" aria-hidden="true">
            !
          </span>
          <h2>{translate('birth_failedTitle')}</h2>
          <p>{error || translate('birth_failedDefault')}</p>
          <button
            type="button"
            className="button"
            onClick={() => {
              setError('');
              setPhase('input');
            }}
          >
            {translate('birth_retry')}
          </button>
        </div>
      )}
      {phase === 'complete' && outcome && (
        <div className="cs-birth__complete">
          {outcome.already ? (
            <>
              <h2>{translate('birth_alreadyTitle')}</h2>
              <p>{translate('birth_alreadyDesc')}</p>
            </>
          ) : (
            <>
              <h2>{translate('birth_completeTitle')}</h2>
              <p>
                {translate('birth_completeBefore')} <strong>{trimmed}</strong>{' '}
                {translate('birth_completeAfter')}
              </p>
              <ul className="cs-birth__stages">
                {outcome.stages.map((stage) => {
                  const key = BIRTH_STAGES_DONE[stage];
                  return <li key={stage}>✓ {key ? translate(key) : ''}</li>;
                })}
              </ul>
            </>
          )}
          {outcome.entityId && <p className="cs-muted">Entity: {outcome.entityId}</p>}
          <button type="button" className="button" onClick={onComplete} data-testid="birth-enter">
            {translate('birth_enterDashboard')}
          </button>
        </div>
      )}
    </section>
  );
}
