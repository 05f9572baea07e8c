import { useEffect, useRef, useState } from 'react';
import { useAuthStore } from '../api/authStore';
import { startBackendVerification, type BackendVerification } from '../api/backendVerification';
import { isDesktop } from '../host/hostAdapter';
import { useLanguage } from '../i18n/useTranslation';
import { useBrandingStore } from '../stores/brandingStore';
import { useModelsStore } from '../stores/modelsStore';
import { applyThemeAttribute, useUIStore } from '../stores/uiStore';
import { listenToSupervision, setActiveVerification } from './backendSupervision';
import { DesktopActionOverlay } from './DesktopActionOverlay';
import { listenToHostEvents } from './hostEvents';
import { Layout } from './Layout';
import { SignIn } from './SignIn';
import { FailureScreen, SplashScreen } from './StartScreen';
import { Toaster } from '../components/Toaster';
import './shell.css';

/** The main window: backend checks (desktop), session, then the application. */
export function App() {
  useLanguage();
  // In a browser the page was served by the backend itself: nothing to wait for.
  const [ready, setReady] = useState(!isDesktop);
  const [failed, setFailed] = useState(false);
  const verifier = useRef<BackendVerification | null>(null);
  const isResolved = useAuthStore((s) => s.isResolved);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const theme = useUIStore((s) => s.theme);

  useEffect(() => {
    if (!isDesktop) return;
    const verification = startBackendVerification({
      onVerified: () => {
        setReady(true);
        setFailed(false);
      },
      onExhausted: () => setFailed(true),
    });
    verifier.current = verification;
    setActiveVerification(verification);
    const stopListening = listenToHostEvents();
    const stopSupervision = listenToSupervision();
    return () => {
      setActiveVerification(null);
      verification.dispose();
      stopListening();
      stopSupervision();
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    void useBrandingStore.getState().load();
    void useAuthStore.getState().checkAuth();
  }, [ready]);

  useEffect(() => {
    if (ready && isResolved && isAuthenticated) void useModelsStore.getState().loadModels(true);
  }, [ready, isResolved, isAuthenticated]);

  useEffect(() => applyThemeAttribute(theme), [theme]);

  let screen;
  if (!ready && failed) {
    screen = (
      <FailureScreen
        onRetry={() => {
          setFailed(false);
          verifier.current?.retry();
        }}
      />
    );
  } else if (!ready || (!isDesktop && !isResolved)) {
    screen = <SplashScreen />;
  } else if (isResolved && !isAuthenticated) {
    screen = <SignIn />;
  } else {
    screen = (
      <>
        <Layout />
        <DesktopActionOverlay />
      </>
    );
  }
  return (
    <>
      {screen}
      <Toaster />
    </>
  );
}
