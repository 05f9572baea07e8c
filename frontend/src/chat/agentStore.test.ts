import { afterEach, describe, expect, it } from 'vitest';
import { resetAgentStore, useAgentStore } from './agentStore';

const agents = () => useAgentStore.getState();

function start(): void {
  agents().handleWSMessage({
    type: 'agent_start',
    task_id: 't1',
    conversation_id: '5',
    plan: {
      original_task: 'research it',
      subtasks: [
        { id: 'a1', role: 'researcher', display_name: 'Researcher', icon: '🔍' },
        { id: 'a2', role: 'writer', display_name: 'Writer', icon: '✍️', max_steps: 3 },
      ],
    },
  });
}

afterEach(() => resetAgentStore());

describe('the task force', () => {
  it('runs through its phases and lands in the history', () => {
    start();
    expect(agents().activeTaskForce).toMatchObject({ phase: 'dispatching', agentOrder: ['a1', 'a2'] });
    agents().handleWSMessage({ type: 'agent_status_change', agent_id: 'a1', status: 'running' });
    agents().handleWSMessage({
      type: 'agent_step',
      agent_id: 'a1',
      step: { type: 'action', content: 'look', tool: 'search' },
      progress: 2,
    });
    agents().handleWSMessage({ type: 'agent_step', agent_id: 'ghost', step: { content: 'x' } });
    agents().handleWSMessage({
      type: 'agent_fallback',
      agent_id: 'a2',
      from_model: 'big',
      to_model: 'small',
      reason: 'quota',
    });
    agents().handleWSMessage({
      type: 'agent_completed',
      agent_id: 'a1',
      duration_ms: 40,
      result_summary: 'done',
    });
    const force = agents().activeTaskForce!;
    expect(force.phase).toBe('running');
    expect(force.agents.a1).toMatchObject({
      status: 'completed',
      progress: 1,
      durationMs: 40,
      resultSummary: 'done',
    });
    expect(force.agents.a1.steps).toEqual([
      expect.objectContaining({ stepNumber: 1, type: 'action', tool: 'search' }),
    ]);
    expect(force.agents.a2.fallback).toEqual({ from: 'big', to: 'small', reason: 'quota' });
    expect(force.eventLog.map((e) => e.content)).toContain('Researcher: running');
    agents().handleWSMessage({ type: 'agent_done', status: 'completed', final_message: 'all good' });
    expect(agents().activeTaskForce).toMatchObject({ phase: 'completed', finalMessage: 'all good' });
    expect(agents().taskForceHistory).toHaveLength(1);
  });

  it('an event log beyond 200 entries keeps its last 150', () => {
    start();
    for (let i = 0; i < 200; i++) {
      agents().handleWSMessage({ type: 'agent_step', agent_id: 'a2', step: { content: `step ${i}` } });
    }
    const log = agents().activeTaskForce!.eventLog;
    expect(log).toHaveLength(150);
    expect(log[log.length - 1].content).toBe('✍️ thought: step 199');
  });

  it('keeps a worktree resolution when the same worktree is reported again', () => {
    start();
    const tree = { agent_id: 'a1', path: '/w/a1', branch: 'b1', head_commit: 'h1' };
    agents().handleWSMessage({ type: 'agent_worktrees', repo_path: '/r', worktrees: [tree] });
    agents().setWorktreeResolution('b1', 'merged', 'ok');
    agents().handleWSMessage({
      type: 'agent_worktrees',
      repo_path: '/r',
      worktrees: [tree, { ...tree, branch: 'b2' }],
    });
    expect(agents().activeTaskForce!.worktrees.map((w) => w.resolution)).toEqual(['merged', undefined]);
  });
});
