// Imported first by tests that run as a desktop page: the bridge must exist
// before the platform module is evaluated.
import { installDesktopBridge } from './desktopBridge';

export const bridge = installDesktopBridge();
