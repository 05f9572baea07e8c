import { useState, type FormEvent } from 'react';
import { useAuthStore } from '../api/authStore';
import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';

/** Browser platform: the minimal sign-in the diagnostic page needs. */
export function SignInForm() {
  useLanguage();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const login = useAuthStore((s) => s.login);
  const clearError = useAuthStore((s) => s.clearError);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void login(username, password);
  };

  return (
    <form className="sign-in" onSubmit={submit} data-testid="sign-in">
      <label>
        {translate('username')}
        <input
          value={username}
          autoComplete="username"
          onChange={(e) => {
            setUsername(e.target.value);
            clearError();
          }}
        />
      </label>
      <label>
        {translate('password')}
        <input
          type="password"
          value={password}
          autoComplete="current-password"
          onChange={(e) => {
            setPassword(e.target.value);
            clearError();
          }}
        />
      </label>
      <button type="submit" disabled={isLoading || !username || !password}>
        {translate(isLoading ? 'loggingIn' : 'login')}
      </button>
      {error && (
        <p className="sign-in__error" role="alert">
          {error}
        </p>
      )}
      <p className="sign-in__hint">{translate('loginFirstAdminHint')}</p>
    </form>
  );
}
