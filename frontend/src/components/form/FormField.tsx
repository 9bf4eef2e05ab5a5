import type { ReactNode } from "react";

export interface FormFieldProps {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
}

/** A labelled field: the label, the control, then an optional hint. */
export function FormField({ label, hint, children }: FormFieldProps) {
  return (
    <div data-slot="form-field" className="flex flex-col gap-1.5">
      <div className="text-xs text-muted-foreground">{label}</div>
      {children}
      {hint ? <div className="text-xs text-muted-foreground">{hint}</div> : null}
    </div>
  );
}
