/**
 * The ids a `FormField` gives its control, so that its label names the control
 * (label/for for a text box, aria-labelledby for a group of buttons) and its
 * hint describes it.
 */
import { createContext, useContext } from "react";

export interface FormFieldIds {
  controlId: string;
  labelId: string;
  hintId: string | undefined;
}

export const FormFieldContext = createContext<FormFieldIds | null>(null);

/** The ids of the enclosing field; null outside one. */
export function useFormFieldIds(): FormFieldIds | null {
  return useContext(FormFieldContext);
}

/** The attributes that make a group of controls (buttons, a path row) carry the field's label. */
export function useFieldGroupProps(): {
  role: "group";
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
} {
  const field = useFormFieldIds();
  return field
    ? { role: "group", "aria-labelledby": field.labelId, "aria-describedby": field.hintId }
    : { role: "group" };
}
