// Lines of subtitles as films and videos have them, in the languages whose
// files come in legacy encodings, for the tests of the subtitle decoder.
#pragma once

#include <string_view>

namespace korvinta::subtitle::test {

// Simplified Chinese: a family at home, then an office.
inline constexpr std::string_view kSimplified[] = {
    "你怎么现在才回来？",
    "路上堵车，堵了快一个小时。",
    "饭已经做好了，快去洗手。",
    "妈，我今天不想吃饭。",
    "怎么了？是不是在学校受委屈了？",
    "没有，就是有点累。",
    "那你先去休息一下吧。",
    "对了，你爸刚才打电话说晚上不回来了。",
    "他又加班？",
    "公司最近事情多，你别怪他。",
    "我知道，我没怪他。",
    "明天是周末，我们去公园走走吧。",
    "好啊，叫上小明一起去。",
    "小明说他要去图书馆复习。",
    "考试还有几天？",
    "下个星期一就考了。",
    "那确实得抓紧时间。",
    "你别老看手机，对眼睛不好。",
    "我在查资料呢。",
    "这件事情你打算怎么处理？",
};

// The same scenes in Taiwanese traditional Chinese.
inline constexpr std::string_view kTraditional[] = {
    "你怎麼現在才回來？",
    "路上塞車，塞了快一個小時。",
    "飯已經煮好了，快去洗手。",
    "媽，我今天不想吃飯。",
    "怎麼了？是不是在學校受委屈了？",
    "沒有，只是有點累。",
    "那你先去休息一下吧。",
    "對了，你爸剛才打電話說晚上不回來了。",
    "他又加班？",
    "公司最近事情很多，你別怪他。",
    "我知道，我沒有怪他。",
    "明天是週末，我們去公園走走吧。",
    "好啊，叫小明一起去。",
    "小明說他要去圖書館複習。",
    "考試還有幾天？",
    "下個星期一就要考了。",
    "那確實要抓緊時間。",
    "你別一直看手機，對眼睛不好。",
    "我在查資料啦。",
    "這件事情你打算怎麼處理？",
};

// Hong Kong Cantonese, with characters of HKSCS (咗, 啲, 嘅, 㗎).
inline constexpr std::string_view kCantonese[] = {
    "你食咗飯未呀？",         "我啱啱先到，你等咗好耐啦？", "冇問題，我都係啱啱嚟到。", "呢間茶餐廳啲奶茶好出名㗎。",
    "佢哋嘅菠蘿包都好好食。", "你聽日得唔得閒？",           "我哋一齊去行山好唔好？",   "天文台話聽日會落雨喎。",
    "咁就改做星期六啦。",     "佢講嘢好大聲，我聽唔清楚。", "唔該晒你幫我拎住啲嘢。",   "你係咪識佢㗎？",
    "我哋細個一齊讀書嘅。",   "搵日出嚟飲茶啦。",           "好呀，到時打俾我。",
};

// Japanese.
inline constexpr std::string_view kJapanese[] = {
    "どうしてこんなに遅かったの？",
    "道が混んでて、一時間もかかったよ。",
    "ご飯できてるから、手を洗ってきて。",
    "お母さん、今日はあまり食べたくない。",
    "どうしたの？学校で何かあった？",
    "ううん、ちょっと疲れただけ。",
    "じゃあ、少し休んだら？",
    "そういえば、お父さんから電話があって、今夜は帰れないって。",
    "また残業？",
    "最近会社が忙しいのよ。責めないであげて。",
    "わかってる。責めてないよ。",
    "明日は休みだし、公園に行こうか。",
    "いいね、健太も誘おう。",
    "健太は図書館で勉強するって。",
    "試験まであと何日？",
    "来週の月曜日だよ。",
    "それは急がないとね。",
    "スマホばかり見てると目に悪いよ。",
    "調べものをしてるんだってば。",
    "この件、どう処理するつもりですか？",
};

// Korean.
inline constexpr std::string_view kKorean[] = {
    "왜 이제 왔어?",
    "길이 막혀서 한 시간이나 걸렸어.",
    "밥 다 됐으니까 손 씻고 와.",
    "엄마, 오늘은 밥 먹기 싫어.",
    "왜 그래? 학교에서 무슨 일 있었어?",
    "아니, 그냥 좀 피곤해서.",
    "그럼 먼저 좀 쉬어.",
    "참, 아빠가 전화했는데 오늘 늦는대.",
    "또 야근이야?",
    "요즘 회사 일이 많대. 너무 뭐라고 하지 마.",
    "알아, 뭐라고 안 해.",
    "내일은 주말이니까 공원에 가자.",
    "좋아, 민수도 같이 가자고 하자.",
    "민수는 도서관에서 공부한대.",
    "시험이 며칠 남았어?",
    "다음 주 월요일이야.",
    "그럼 정말 서둘러야겠네.",
    "휴대폰 너무 오래 보면 눈 나빠져.",
    "자료 찾고 있는 거야.",
    "이 일은 어떻게 처리할 생각이에요?",
};

// French.
inline constexpr std::string_view kFrench[] = {
    "Pourquoi rentres-tu si tard ?",
    "Il y avait des embouteillages, j'ai mis presque une heure.",
    "Le dîner est prêt, va te laver les mains.",
    "Maman, je n'ai pas faim aujourd'hui.",
    "Qu'est-ce qui ne va pas ? Il s'est passé quelque chose à l'école ?",
    "Non, je suis juste un peu fatigué.",
    "Alors va te reposer un moment.",
    "Au fait, ton père a appelé, il rentrera tard ce soir.",
    "Encore des heures supplémentaires ?",
    "Il y a beaucoup de travail au bureau en ce moment.",
    "Demain c'est le week-end, allons nous promener au parc.",
    "L'examen, c'est lundi prochain.",
    "Ne regarde pas ton téléphone toute la journée, ce n'est pas bon pour tes yeux.",
    "Comment comptes-tu régler cette affaire ?",
    "Je n'ai pas encore décidé. Donne-moi un peu de temps.",
    "Le patron veut une réponse dès demain.",
    "Merci, tu m'as vraiment aidé.",
    "Tu te souviens de nos années à l'université ?",
    "Évidemment ! On passait nos nuits à jouer aux jeux vidéo.",
    "La police arrive. Ne bougez pas.",
};

// German.
inline constexpr std::string_view kGerman[] = {
    "Warum kommst du erst jetzt?",
    "Es war Stau, ich habe fast eine Stunde gebraucht.",
    "Das Essen ist fertig, wasch dir die Hände.",
    "Mama, ich habe heute keinen Hunger.",
    "Was ist los? Ist in der Schule etwas passiert?",
    "Nein, ich bin nur müde.",
    "Übrigens, dein Vater hat angerufen, er kommt heute später.",
    "Schon wieder Überstunden?",
    "Im Büro ist gerade viel los, sei ihm nicht böse.",
    "Morgen ist Wochenende, lass uns in den Park gehen.",
    "Die Prüfung ist nächsten Montag.",
    "Schau nicht den ganzen Tag aufs Handy, das ist schlecht für die Augen.",
    "Wie willst du diese Sache lösen?",
    "Gib mir noch ein bisschen Zeit.",
    "Der Chef möchte morgen eine Antwort.",
    "Danke, du hast mir wirklich sehr geholfen.",
    "Weißt du noch, wie wir an der Uni waren?",
    "Die Polizei ist unterwegs. Bewegen Sie sich nicht.",
    "Ich habe nichts getan, Sie verwechseln mich.",
    "Wo waren Sie gestern Abend nach zweiundzwanzig Uhr?",
};

// Russian.
inline constexpr std::string_view kRussian[] = {
    "Почему ты так поздно?",
    "На дороге была пробка, почти час стояли.",
    "Ужин готов, иди мой руки.",
    "Мама, я сегодня не хочу есть.",
    "Что случилось? В школе что-то произошло?",
    "Нет, просто немного устал.",
    "Кстати, звонил папа, сегодня он задержится.",
    "Опять работает допоздна?",
    "Завтра выходной, пойдём в парк.",
    "Экзамен в следующий понедельник.",
    "Не сиди весь день в телефоне, это вредно для глаз.",
    "Как ты собираешься это решать?",
    "Дай мне ещё немного времени.",
    "Начальник ждёт ответа завтра.",
    "Спасибо, ты мне очень помог.",
    "Полиция уже едет. Не двигайтесь.",
    "Я ничего не делал, вы ошиблись.",
    "На улице дождь, возьми зонт.",
    "Не волнуйся, всё будет хорошо.",
    "Ты мне веришь?",
};

// English, for bilingual subtitles.
inline constexpr std::string_view kEnglish[] = {
    "Why are you so late?",
    "The traffic was terrible.",
    "Dinner is ready, go wash your hands.",
    "I'm not hungry today.",
    "What happened at school?",
    "Nothing, I'm just tired.",
    "Your father called, he's working late again.",
    "Let's go to the park tomorrow.",
    "The exam is next Monday.",
    "Don't stare at your phone all day.",
    "How are you going to handle this?",
    "Give me a little more time.",
    "The boss wants an answer tomorrow.",
    "Thank you, you really helped me.",
    "Do you remember our college days?",
    "The police are on their way.",
    "Where were you last night after ten?",
    "It's raining outside, take an umbrella.",
    "Don't worry, everything will be fine.",
    "Do you trust me?",
};

// English as Windows editors type it: curly apostrophes and quotes, dashes,
// and ellipses at the ends of lines.
inline constexpr std::string_view kEnglishTyped[] = {
    "I don’t know what you’re talking about.",
    "We’ll be there in five minutes…",
    "She said, “Leave me alone.”",
    "It’s not a question of money – it’s a question of time.",
    "Wait… what?",
    "“Who’s there?” “Just me.”",
    "You’ve got to be kidding me.",
    "Let’s go – we’re already late.",
    "I’m sorry, I didn’t mean to…",
    "He’s been gone for three days.",
    "“Run!” he shouted.",
    "They’ll never find us here.",
    "That’s the last time I’m helping you.",
    "What’re you doing up so late?",
    "Don’t worry — I’ve got this.",
    "I’d rather die than go back there…",
    "Isn’t it beautiful?",
    "“Trust me,” she whispered.",
    "We can’t stay here much longer.",
    "Goodbye, Sam. I’ll miss you…",
};

// Spanish.
inline constexpr std::string_view kSpanish[] = {
    "¿Por qué llegas tan tarde?",
    "Había un atasco enorme, tardé casi una hora.",
    "La cena está lista, ve a lavarte las manos.",
    "Mamá, hoy no tengo hambre.",
    "¿Qué te pasa? ¿Ocurrió algo en la escuela?",
    "No, solo estoy un poco cansado.",
    "Por cierto, llamó tu padre, llegará tarde esta noche.",
    "¿Otra vez horas extra?",
    "Mañana es sábado, vamos al parque.",
    "El examen es el próximo lunes.",
    "No mires el móvil todo el día, es malo para los ojos.",
    "¿Cómo piensas resolver este asunto?",
    "¡Dame un poco más de tiempo!",
    "El jefe quiere una respuesta mañana.",
    "Gracias, de verdad me ayudaste mucho.",
    "¿Te acuerdas de nuestros años en la universidad?",
    "¡Claro! Pasábamos las noches jugando.",
    "La policía ya viene. ¡No se muevan!",
    "Yo no hice nada, se equivocan de persona.",
    "¿Dónde estaba usted anoche después de las diez?",
};

// Spanish whose only letters above ASCII are its opening marks.
inline constexpr std::string_view kSpanishMarks[] = {
    "¿Listo?", "¡Vamos!", "¿Y tu hermano?", "¡Cuidado con el perro!", "¿No ves que estoy ocupado?",
};

// Brazilian Portuguese.
inline constexpr std::string_view kPortuguese[] = {
    "Por que você chegou tão tarde?",
    "O trânsito estava horrível, levei quase uma hora.",
    "O jantar está pronto, vá lavar as mãos.",
    "Mãe, hoje não estou com fome.",
    "O que aconteceu? Houve alguma coisa na escola?",
    "Não, só estou um pouco cansado.",
    "Aliás, seu pai ligou, ele vai chegar tarde hoje.",
    "De novo hora extra?",
    "Amanhã é sábado, vamos passear no parque.",
    "A prova é na próxima segunda-feira.",
    "Não fique o dia inteiro no celular, faz mal para os olhos.",
    "Como você pretende resolver essa situação?",
    "Me dê um pouco mais de tempo.",
    "O chefe quer uma resposta amanhã.",
    "Obrigado, você me ajudou muito.",
    "Você se lembra dos nossos anos na faculdade?",
    "É claro! A gente passava as noites jogando.",
    "A polícia já está a caminho. Não se mexam!",
    "Eu não fiz nada, vocês estão me confundindo.",
    "Onde o senhor estava ontem à noite depois das dez?",
};

// French with the ligature œ and the euro sign, which Latin-9 added.
inline constexpr std::string_view kFrenchLatin9[] = {
    "J'ai le cœur brisé.",          "Ça coûte cinquante €, pas plus.",
    "Ma sœur arrive demain matin.", "Il faut voir ce film, c'est un chef-d'œuvre.",
    "Œdipe ne savait rien.",        "Nous avons payé deux cents € pour la chambre.",
};

// Polish.
inline constexpr std::string_view kPolish[] = {
    "Dlaczego wracasz tak późno?",
    "Był straszny korek, jechałem prawie godzinę.",
    "Kolacja gotowa, idź umyć ręce.",
    "Mamo, dzisiaj nie jestem głodny.",
    "Co się stało? Czy coś się wydarzyło w szkole?",
    "Nie, jestem tylko trochę zmęczony.",
    "Przy okazji, dzwonił twój ojciec, wróci dziś późno.",
    "Znowu nadgodziny?",
    "Jutro sobota, chodźmy do parku.",
    "Egzamin jest w przyszły poniedziałek.",
    "Nie siedź cały dzień z telefonem, to szkodzi oczom.",
    "Jak zamierzasz rozwiązać tę sprawę?",
    "Daj mi jeszcze trochę czasu.",
    "Szef chce dostać odpowiedź jutro.",
    "Dziękuję, naprawdę bardzo mi pomogłeś.",
    "Pamiętasz nasze lata na studiach?",
    "Oczywiście! Całe noce graliśmy w gry.",
    "Śmiało, nikt cię nie widzi.",
    "Niczego nie zrobiłem, pomyliliście mnie z kimś.",
    "Gdzie pan był wczoraj po dziesiątej wieczorem?",
};

// Czech.
inline constexpr std::string_view kCzech[] = {
    "Proč jdeš tak pozdě?",
    "Byla strašná zácpa, jel jsem skoro hodinu.",
    "Večeře je hotová, jdi si umýt ruce.",
    "Mami, dneska nemám hlad.",
    "Co se stalo? Stalo se něco ve škole?",
    "Ne, jsem jen trochu unavený.",
    "Mimochodem, volal táta, dnes přijde později.",
    "Zítra je sobota, pojďme do parku.",
    "Zkouška je příští pondělí.",
    "Jak chceš tu věc vyřešit?",
    "Šéf chce odpověď do zítřka.",
    "Děkuju, moc jsi mi pomohl.",
};

// Turkish.
inline constexpr std::string_view kTurkish[] = {
    "Neden bu kadar geç kaldın?",
    "Yol çok kalabalıktı, neredeyse bir saat sürdü.",
    "Yemek hazır, git ellerini yıka.",
    "Anne, bugün hiç aç değilim.",
    "Ne oldu? Okulda bir şey mi oldu?",
    "Hayır, sadece biraz yorgunum.",
    "Bu arada baban aradı, bu akşam geç gelecekmiş.",
    "Yine mi fazla mesai?",
    "Yarın cumartesi, parka gidelim.",
    "Sınav önümüzdeki pazartesi.",
    "Bütün gün telefona bakma, gözlerine zararlı.",
    "Bu işi nasıl çözmeyi düşünüyorsun?",
    "Bana biraz daha zaman ver.",
    "Patron yarına kadar cevap istiyor.",
    "Teşekkürler, bana gerçekten çok yardım ettin.",
    "Üniversite yıllarımızı hatırlıyor musun?",
    "Elbette! Bütün geceyi oyun oynayarak geçirirdik.",
    "Polis geliyor. Kımıldamayın!",
    "İstanbul'a ne zaman döneceksin?",
    "Dün akşam saat ondan sonra neredeydiniz?",
};

// Ukrainian.
inline constexpr std::string_view kUkrainian[] = {
    "Чому ти так пізно?",
    "На дорозі був затор, я їхав майже годину.",
    "Вечеря готова, йди помий руки.",
    "Мамо, я сьогодні не хочу їсти.",
    "Що сталося? У школі щось трапилося?",
    "Ні, я просто трохи втомився.",
    "До речі, дзвонив тато, він сьогодні затримається.",
    "Знову понаднормова робота?",
    "Завтра вихідний, ходімо до парку.",
    "Іспит у наступний понеділок.",
    "Не сиди цілий день у телефоні, це шкодить очам.",
    "Як ти збираєшся це вирішувати?",
    "Дай мені ще трохи часу.",
    "Ґудзик відірвався, пришиєш?",
    "Дякую, ти мені дуже допоміг.",
    "Пам'ятаєш наші студентські роки?",
    "Звичайно! Ми ночами грали в ігри.",
    "Поліція вже їде. Не рухайтеся!",
    "Я нічого не робив, ви мене з кимось сплутали.",
    "Де ви були вчора після десятої вечора?",
};

// Greek.
inline constexpr std::string_view kGreek[] = {
    "Γιατί άργησες τόσο πολύ;",
    "Είχε τρομερή κίνηση, έκανα σχεδόν μία ώρα.",
    "Το φαγητό είναι έτοιμο, πήγαινε να πλύνεις τα χέρια σου.",
    "Μαμά, σήμερα δεν πεινάω.",
    "Τι έγινε; Συνέβη κάτι στο σχολείο;",
    "Όχι, είμαι απλώς λίγο κουρασμένος.",
    "Παρεμπιπτόντως, πήρε τηλέφωνο ο μπαμπάς σου, θα αργήσει απόψε.",
    "Πάλι υπερωρίες;",
    "Αύριο είναι Σάββατο, πάμε μια βόλτα στο πάρκο.",
    "Η εξέταση είναι την άλλη Δευτέρα.",
    "Μην κοιτάς το κινητό όλη μέρα, κάνει κακό στα μάτια.",
    "Πώς σκοπεύεις να το λύσεις αυτό;",
    "Άσε με λίγο ακόμα.",
    "Ο διευθυντής θέλει απάντηση αύριο.",
    "Ευχαριστώ, με βοήθησες πραγματικά πολύ.",
    "Θυμάσαι τα φοιτητικά μας χρόνια;",
    "Φυσικά! Περνούσαμε τις νύχτες παίζοντας.",
    "Η αστυνομία έρχεται. Μην κουνηθείτε!",
    "Δεν έκανα τίποτα, με μπερδεύετε με κάποιον άλλον.",
    "Πού ήσασταν χθες το βράδυ μετά τις δέκα;",
};

// Korean with syllables outside KS X 1001, which only cp949 writes.
inline constexpr std::string_view kKoreanExtended[] = {
    "똠얌꿍 먹으러 갈래?",
    "쌰워하고 나올게.",
    "똠방각하라는 드라마 알아?",
};

// Simplified Chinese with characters beyond GBK, which only GB18030 writes.
inline constexpr std::string_view kSimplifiedBeyondGbk[] = {
    "这家店的𠮷野家牛肉饭很好吃。",
    "他给我发了一个😀表情。",
    "明天见！",
};

// Chinese punctuation around English lines, as Chinese editors type them:
// the only bytes above ASCII.
inline constexpr std::string_view kEnglishChinesePunctuation[] = {
    "“OK……”",
    "“Where are you going？”",
    "“Home！”",
};

// Japanese brackets around English lines: the only bytes above ASCII.
inline constexpr std::string_view kEnglishJapanesePunctuation[] = {
    "「Yes」",
    "「No way……」",
    "『Stand by Me』",
};

// French prices in euros, as Latin-9 writes them: the euro sign is its only
// letter beyond Latin-1.
inline constexpr std::string_view kFrenchEuro[] = {
    "Le loyer est de 2212 €/m2 dans ce quartier.",    "Un café coûte déjà trois € ici.",
    "J'ai payé 45 € pour ce billet de théâtre.",      "Ça fait combien ? Vingt €, pas plus.",
    "Prête-moi dix €, je te rembourse demain.",       "Le menu du midi est à 14 € avec le dessert.",
    "Ils ont perdu mille € au casino, quelle idée !", "Le taxi m'a demandé 60 € pour l'aéroport.",
};

// Romanian, with the letters ș and ț written with a comma below.
inline constexpr std::string_view kRomanian[] = {
    "Și acum ce facem?",
    "Mâine plecăm la țară cu toții.",
    "Nu știu dacă vine și fratele tău.",
    "Pâinea e pe masă, lângă fructe.",
    "Ai văzut câinele meu prin curte?",
    "Trebuie să găsim o soluție înainte de miezul nopții.",
    "Țin minte tot ce mi-ai spus atunci.",
    "Mulțumesc, ești foarte amabilă.",
    "Așteaptă-mă în fața școlii.",
    "Poliția e pe drum, nu vă mișcați.",
};

// Croatian.
inline constexpr std::string_view kCroatian[] = {
    "Što radiš večeras?",
    "Čekam te ispred kuće.",
    "Đak je opet zaboravio zadaću.",
    "Ne znam gdje je ključ od auta.",
    "Žao mi je, moram ići.",
    "Hoćeš li doći sutra na ručak?",
    "Šef želi odgovor do ponedjeljka.",
    "Nemoj se brinuti, sve će biti u redu.",
};

// Slovenian.
inline constexpr std::string_view kSlovenian[] = {
    "Kaj počneš jutri zvečer?",
    "Žal mi je, nisem vedel.",
    "Šola se začne ob osmih.",
    "Čakam na tvoj klic že ves dan.",
    "Ali greš z nami na izlet?",
    "Hvala, res si mi pomagal.",
    "Policija že prihaja. Ne premikajte se.",
    "Kje si bil včeraj po deseti uri?",
};

// Lithuanian.
inline constexpr std::string_view kLithuanian[] = {
    "Labas rytas, kaip sekasi?",
    "Aš nežinau, ką daryti.",
    "Rytoj važiuosime į jūrą.",
    "Ačiū už pagalbą!",
    "Čia yra mūsų namai.",
    "Vėl lyja visą dieną.",
    "Ar matei mano šunį kieme?",
    "Vakarienė jau paruošta, eik nusiplauti rankų.",
    "Policija jau važiuoja. Nejudėkite.",
    "Žinau, kad tu teisus.",
};

// Vietnamese as windows-1258 writes it: the tone marks as combining
// characters after the letters they sit on.
inline constexpr std::string_view kVietnamese[] = {
    "Sao con vê\u0300 muô\u0323n thê\u0301?",
    "Đươ\u0300ng ke\u0323t xe, gâ\u0300n mô\u0323t tiê\u0301ng đô\u0300ng hô\u0300.",
    "Cơm nâ\u0301u xong rô\u0300i, đi rư\u0309a tay đi.",
    "Me\u0323 ơi, hôm nay con không muô\u0301n ăn.",
    "Có chuyê\u0323n gi\u0300 vâ\u0323y? Ơ\u0309 trươ\u0300ng có chuyê\u0323n gi\u0300 à?",
    "Không, con chi\u0309 hơi mê\u0323t thôi.",
    "Vâ\u0323y con đi nghi\u0309 mô\u0323t lát đi.",
    "Ngày mai là cuô\u0301i tuâ\u0300n, đi công viên nhé.",
    "Ca\u0309m ơn, ba\u0323n đa\u0303 giúp tôi râ\u0301t nhiê\u0300u.",
    "Ca\u0309nh sát đang đê\u0301n. Đư\u0300ng cư\u0309 đô\u0323ng.",
};

// Hebrew with its vowel points, as windows-1255 writes it.
inline constexpr std::string_view kHebrewPointed[] = {
    "שָׁלוֹם, מָה שְׁלוֹמְךָ?",  "אֲנִי הוֹלֵךְ הַבַּיְתָה.",         "תּוֹדָה רַבָּה לְךָ.", "אֵיפֹה הָיִיתָ כָּל הַיּוֹם?", "בּוֹא נֵלֵךְ לֶאֱכֹל.",
    "הַמִּשְׁטָרָה כְּבָר בַּדֶּרֶךְ.", "אַל תִּדְאַג, הַכֹּל יִהְיֶה בְּסֵדֶר.", "מָחָר יוֹם שַׁבָּת.",
};

// Russian in a few words a line: few letters to tell the Cyrillic layouts
// apart by.
inline constexpr std::string_view kRussianShort[] = {
    "Да.", "Нет!", "Кто там?", "Иди сюда.", "Что?", "Стой!", "Ну и что?", "Пока.",
};

// Korean in a few words a line.
inline constexpr std::string_view kKoreanShort[] = {
    "네.", "아니요!", "뭐?", "가자.", "왜?", "잠깐만.", "누구야?", "알았어.",
};

}  // namespace korvinta::subtitle::test
