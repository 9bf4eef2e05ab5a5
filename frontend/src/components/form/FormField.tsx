import { useId, type ReactNode } from "react";

import { FormFieldContext } from "./fieldIds";

export interface FormFieldProps {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
}

/**
 * A labelled field: the label, the control, then an optional hint. The label
 * names the control inside (the text boxes, path, option and colour controls
 * of this folder take the field's ids), so it is found by its visible text.
 */
export function FormField({ label, hint, children }: FormFieldProps) {
  const id = useId();
  const ids = {
    controlId: `${id}control`,
    labelId: `${id}label`,
    hintId: hint ? `${id}hint` : undefined,
  };
  return (
    <div data-slot="form-field" className="flex flex-col gap-1.5">
      <label id={ids.labelId} htmlFor={ids.controlId} className="text-xs text-muted-foreground">
        {label}
      </label>
      <FormFieldContext.Provider value={ids}>{children}</FormFieldContext.Provider>
      {hint ? (
        <div id={ids.hintId} className="text-xs text-muted-foreground">
          {hint}
        </div>
      ) : null}
    </div>
  );
}
