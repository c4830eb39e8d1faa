import { useState } from "react";

// A password input with the eye button that shows it as clear text.
export function PasswordField({
  value,
  onChange,
  id = "password",
  name = "password",
  label = "Password",
  autoComplete = "current-password",
  required = false,
  minLength,
}: {
  value: string;
  onChange: (v: string) => void;
  id?: string;
  name?: string;
  label?: string;
  autoComplete?: string;
  required?: boolean;
  minLength?: number;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div className="field-inner field-with-eye">
      <input
        id={id}
        name={name}
        type={shown ? "text" : "password"}
        placeholder={label}
        autoComplete={autoComplete}
        required={required}
        minLength={minLength}
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <button
        type="button"
        className="eye-button"
        tabIndex={-1}
        aria-label={shown ? "Hide password" : "Show password"}
        onClick={() => setShown((s) => !s)}
      >
        <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
          <circle cx="12" cy="12" r="3" />
          {shown ? null : <line x1="3" y1="3" x2="21" y2="21" />}
        </svg>
      </button>
    </div>
  );
}
