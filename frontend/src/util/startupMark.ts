const passed = new Set<string>();

/**
 * Marks a start-up milestone once per page: a performance mark, and a console
 * line "[zorvi] start-up: <name>" that the desktop host's benchmark reads from
 * the web engine's console output.
 */
export function markStartup(name: string): void {
  if (passed.has(name)) return;
  passed.add(name);
  performance.mark(`zorvi:${name}`);
  console.info(`[zorvi] start-up: ${name}`);
}
