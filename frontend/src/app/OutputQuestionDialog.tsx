/**
 * The page's own question before a flow's output replaces a file the window
 * did not write: 覆盖 replaces it, 另存为 writes beside it under the first
 * free numbered name, 取消 (also Esc) ends the flow. Nothing is written
 * before the answer. A close of the window waits on the answer, and says so.
 * A link is named with the file it points to, which is the one 覆盖 replaces.
 *
 * The same dialog tells of a finished file that its folder refused: where
 * it was kept, and 另存为 to save it into another folder.
 */
import { TriangleAlert } from "lucide-react";

import { PathText } from "@/components/page/PathText";
import { Button } from "@/components/ui/button";
import {
  QuestionAnswers,
  QuestionCancel,
  QuestionDescription,
  QuestionDialog,
  QuestionTitle,
} from "@/components/ui/question-dialog";
import { fileNameOf, parentFolder, shownPath } from "@/lib/paths";

import type { OutputQuestion } from "@/state/job";
import type { OutputChoice } from "@/state/outputs";

import { useShellOutputQuestion } from "./shellState";

export const OUTPUT_EXISTS_TITLE = "文件已存在";
/** Said while the window waits on the answer to close. */
export const CLOSES_AFTER_ANSWER_TEXT = "窗口会在你选择后关闭。";

function ClosesAfterAnswer() {
  return (
    <p className="font-medium text-foreground" data-testid="closes-after-answer">
      {CLOSES_AFTER_ANSWER_TEXT}
    </p>
  );
}

export const OUTPUT_KEPT_TITLE = "无法保存到这个位置";

function KeptOutput({
  kept,
  closing,
  answer,
}: {
  kept: NonNullable<OutputQuestion["kept"]>;
  closing: boolean;
  answer: (choice: OutputChoice) => void;
}) {
  return (
    <>
      <QuestionTitle icon={TriangleAlert}>{OUTPUT_KEPT_TITLE}</QuestionTitle>
      <QuestionDescription asChild>
        <div className="flex flex-col gap-2 text-muted-foreground">
          <p className="break-words whitespace-pre-line">{kept.reason}</p>
          <p>已完成的文件没有丢失，暂存在：</p>
          <PathText path={kept.keptPath} className="text-xs" />
          <p>可以另存到其他文件夹。</p>
          {closing ? <ClosesAfterAnswer /> : null}
        </div>
      </QuestionDescription>
      <QuestionAnswers>
        <QuestionCancel asChild>
          <Button variant="outline">取消</Button>
        </QuestionCancel>
        <Button onClick={() => answer("rename")}>另存为…</Button>
      </QuestionAnswers>
    </>
  );
}

export function OutputQuestionDialog() {
  const { question, closing, answer } = useShellOutputQuestion();
  return (
    <QuestionDialog
      open={question !== null}
      onDismiss={() => answer("cancel")}
      slot="output-question"
    >
      {question?.kept ? (
        <KeptOutput kept={question.kept} closing={closing} answer={answer} />
      ) : question ? (
        <>
          <QuestionTitle icon={TriangleAlert}>{OUTPUT_EXISTS_TITLE}</QuestionTitle>
          <QuestionDescription asChild>
            <div className="flex flex-col gap-2 text-muted-foreground">
              <p className="break-words">
                <span className="font-medium text-foreground">
                  {shownPath(fileNameOf(question.path))}
                </span>
                {" 已在这个文件夹里："}
              </p>
              <PathText path={parentFolder(question.path)} className="text-xs" />
              {question.linkTarget ? (
                <>
                  <p>它是一个链接，指向的文件是：</p>
                  <PathText path={question.linkTarget} className="text-xs" />
                </>
              ) : null}
              <p className="break-words">
                {`${question.linkTarget ? "覆盖会替换链接指向的这个文件" : "覆盖会替换原来的文件"}${
                  question.alternative !== null
                    ? `；另存为会写成 ${shownPath(fileNameOf(question.alternative))}。`
                    : "。"
                }`}
              </p>
              {closing ? <ClosesAfterAnswer /> : null}
            </div>
          </QuestionDescription>
          <QuestionAnswers>
            <QuestionCancel asChild>
              <Button variant="outline">取消</Button>
            </QuestionCancel>
            <Button
              variant="outline"
              disabled={question.alternative === null}
              onClick={() => answer("rename")}
            >
              另存为
            </Button>
            <Button variant="destructive" onClick={() => answer("overwrite")}>
              覆盖
            </Button>
          </QuestionAnswers>
        </>
      ) : null}
    </QuestionDialog>
  );
}
