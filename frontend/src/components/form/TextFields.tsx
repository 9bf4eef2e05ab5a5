import type * as React from "react";

import { Input } from "@/components/ui/input";
import { Textarea } from "@/components/ui/textarea";

import { useFormFieldIds } from "./fieldIds";

/** A one-line text box; inside a `FormField` its label names it. */
export function TextInput({ id, ...props }: React.ComponentProps<"input">) {
  const field = useFormFieldIds();
  return (
    <Input
      {...props}
      id={id ?? field?.controlId}
      aria-describedby={props["aria-describedby"] ?? field?.hintId}
    />
  );
}

/** A multi-line text box; inside a `FormField` its label names it. */
export function TextArea({ id, ...props }: React.ComponentProps<"textarea">) {
  const field = useFormFieldIds();
  return (
    <Textarea
      {...props}
      id={id ?? field?.controlId}
      aria-describedby={props["aria-describedby"] ?? field?.hintId}
    />
  );
}
